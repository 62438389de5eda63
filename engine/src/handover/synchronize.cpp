// The hand-over queue: the worker posts an operation and either blocks until
// the main thread has run it from CheckSynchronize (or while Destroy waits)
// or, for a posted one, goes on at once. Also the replaceable error-box
// presenter.
#include "handover/synchronize.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <memory>
#include <chrono>

#include "zabalko/handover.h"

namespace zabalko {

namespace {

// A waited-for hand-over lives on the waiting worker's stack; a posted one
// owns its operation and is deleted once it has run.
struct THandOver {
    const std::function<void()>* operation = nullptr;
    std::function<void()> owned;
    std::exception_ptr error;
    bool done = false;  // guarded by gMutex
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

// Runs what is queued now, not what these operations queue in turn (that
// waits for the next call, so that a host's own events come between); true
// when something ran.
bool RunPending()
{
    bool ran = false;
    std::size_t left;
    {
        std::lock_guard lock(gMutex);
        left = gQueue.size();
    }
    for (; left > 0; --left) {
        THandOver* item;
        {
            std::lock_guard lock(gMutex);
            if (gQueue.empty())
                return ran;
            item = gQueue.front();
            gQueue.pop_front();
        }
        ran = true;
        if (!item->operation) {
            // A posted operation handles its own failures; one that throws
            // anyway has no one to tell.
            std::unique_ptr<THandOver> owned(item);
            try {
                owned->owned();
            } catch (...) {
            }
            continue;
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
    }
    return ran;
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

namespace {

void Enqueue(THandOver* item)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(gMutex);
        gQueue.push_back(item);
        wake = gWake;
    }
    gPosted.notify_all();
    if (wake)
        wake();
}

}  // namespace

void Synchronize(const std::function<void()>& operation)
{
    THandOver item;
    item.operation = &operation;
    Enqueue(&item);
    std::exception_ptr error;
    {
        std::unique_lock lock(gMutex);
        gDone.wait(lock, [&] { return item.done; });
        error = item.error;
    }
    if (error)
        std::rethrow_exception(error);
}

void Post(std::function<void()> operation)
{
    auto item = std::make_unique<THandOver>();
    item->owned = std::move(operation);
    Enqueue(item.release());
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
