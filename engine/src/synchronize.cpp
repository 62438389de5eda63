// The hand-over queue: the worker posts an operation and blocks; the main
// thread runs it from CheckSynchronize (or while Destroy waits) and releases
// the worker. Also the replaceable error-box presenter.
#include "synchronize.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>

#include "zabalko/zabalko.h"

namespace zabalko {

namespace {

struct THandOver {
    const std::function<void()>* operation;
    std::exception_ptr error;
    bool done = false;
};

std::mutex gMutex;
std::condition_variable gPosted;    // a hand-over was posted, or Notify
std::condition_variable gDone;      // a hand-over was carried out
std::deque<THandOver*> gQueue;
std::function<void()> gWake;

TMessagePresenter& Presenter()
{
    static TMessagePresenter presenter = [](const std::string& caption, const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    };
    return presenter;
}
std::mutex gPresenterMutex;

// Runs what is queued now; true when something ran.
bool RunPending()
{
    bool ran = false;
    for (;;) {
        THandOver* item;
        {
            std::lock_guard lock(gMutex);
            if (gQueue.empty())
                return ran;
            item = gQueue.front();
            gQueue.pop_front();
        }
        std::exception_ptr error;
        try {
            (*item->operation)();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(gMutex);
            item->error = error;
            item->done = true;
        }
        gDone.notify_all();
        ran = true;
    }
}

}  // namespace

void SetWakeMainThread(std::function<void()> hook)
{
    std::lock_guard lock(gMutex);
    gWake = std::move(hook);
}

bool CheckSynchronize(int timeoutMs)
{
    if (timeoutMs > 0) {
        std::unique_lock lock(gMutex);
        if (gQueue.empty())
            gPosted.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }
    return RunPending();
}

TMessagePresenter SetMessagePresenter(TMessagePresenter presenter)
{
    std::lock_guard lock(gPresenterMutex);
    TMessagePresenter old = std::move(Presenter());
    Presenter() = std::move(presenter);
    return old;
}

namespace sync {

void Synchronize(const std::function<void()>& operation)
{
    THandOver item{&operation, nullptr, false};
    std::function<void()> wake;
    {
        std::lock_guard lock(gMutex);
        gQueue.push_back(&item);
        wake = gWake;
    }
    gPosted.notify_all();
    if (wake)
        wake();
    {
        std::unique_lock lock(gMutex);
        gDone.wait(lock, [&] { return item.done; });
    }
    if (item.error)
        std::rethrow_exception(item.error);
}

void Notify()
{
    { std::lock_guard lock(gMutex); }
    gPosted.notify_all();
}

void PumpUntil(const std::function<bool()>& done)
{
    for (;;) {
        RunPending();
        std::unique_lock lock(gMutex);
        if (done())
            return;
        gPosted.wait(lock, [&] { return !gQueue.empty() || done(); });
        if (gQueue.empty() && done())
            return;
    }
}

void Present(const std::string& caption, const std::string& text)
{
    TMessagePresenter presenter;
    {
        std::lock_guard lock(gPresenterMutex);
        presenter = Presenter();
    }
    if (presenter)
        presenter(caption, text);
}

}  // namespace sync
}  // namespace zabalko
