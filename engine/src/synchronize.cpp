// The hand-over queue: the worker posts an operation and blocks; the main
// thread runs it from CheckSynchronize (or while Destroy waits) and releases
// the worker. Also the replaceable error-box presenter.
#include "synchronize.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <atomic>
#include <chrono>

#include "zabalko/zabalko.h"

namespace zabalko {

namespace {

struct THandOver {
    const std::function<void()>* operation;
    std::exception_ptr error;
    std::atomic<bool> done{false};
};

// Both sides spin this long before they sleep: a host that pumps in a loop
// answers a hand-over within microseconds, far sooner than a sleeping
// thread wakes up, and a run with a progress handler then costs little more
// than one without.
constexpr auto kSpin = std::chrono::microseconds(50);

template <class Ready>
bool SpinFor(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + kSpin;
    do {
        if (ready())
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return ready();
}

std::mutex gMutex;
std::condition_variable gPosted;    // a hand-over was posted, or Notify
std::condition_variable gDone;      // a hand-over was carried out
std::deque<THandOver*> gQueue;
std::atomic<std::size_t> gQueued{0};  // gQueue's size, for spinning without the lock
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
            gQueued.store(gQueue.size());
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
            item->done.store(true);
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
    if (timeoutMs > 0 && !SpinFor([] { return gQueued.load() > 0; })) {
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
    THandOver item{&operation, nullptr};
    std::function<void()> wake;
    {
        std::lock_guard lock(gMutex);
        gQueue.push_back(&item);
        gQueued.store(gQueue.size());
        wake = gWake;
    }
    gPosted.notify_all();
    if (wake)
        wake();
    if (!SpinFor([&] { return item.done.load(); })) {
        std::unique_lock lock(gMutex);
        gDone.wait(lock, [&] { return item.done.load(); });
    }
    {
        std::lock_guard lock(gMutex);  // pairs with the store of item.error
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
