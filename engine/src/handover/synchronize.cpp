// The hand-over queue: the worker posts an operation and either blocks until
// the delivering thread has run it from its pump (or while the component's
// destructor waits) or, for a posted one, goes on at once. Each delivery has
// its own queue, wake hook and presenter; the process-wide one serves
// CheckSynchronize and every component that was given no other.
#include "handover/synchronize.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

namespace zabalko {

namespace {

// A waited-for hand-over lives on the waiting worker's stack; a posted one
// owns its operation and is deleted once it has run.
struct THandOver {
    const std::function<void()>* operation = nullptr;
    std::function<void()> owned;
    std::exception_ptr error;
    bool done = false;  // guarded by the delivery's Mutex
};

}  // namespace

struct TDelivery::TState {
    std::mutex Mutex;                   // guards Queue, Wake and every THandOver's done and error
    std::condition_variable Posted;     // a hand-over was posted, or Notify
    std::condition_variable Done;       // a hand-over was carried out
    std::deque<THandOver*> Queue;
    std::function<void()> Wake;
    std::mutex PresenterMutex;          // guards Presenter
    TMessagePresenter Presenter;
};

namespace {

// Runs what is queued now, not what these operations queue in turn (that
// waits for the next call, so that a host's own events come between); true
// when something ran.
bool RunPending(TDelivery::TState& d)
{
    bool ran = false;
    std::size_t left;
    {
        std::lock_guard lock(d.Mutex);
        left = d.Queue.size();
    }
    for (; left > 0; --left) {
        THandOver* item;
        {
            std::lock_guard lock(d.Mutex);
            if (d.Queue.empty())
                return ran;
            item = d.Queue.front();
            d.Queue.pop_front();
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
            std::lock_guard lock(d.Mutex);
            item->error = error;
            item->done = true;
        }
        d.Done.notify_all();
    }
    return ran;
}

void Enqueue(TDelivery::TState& d, THandOver* item)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(d.Mutex);
        d.Queue.push_back(item);
        wake = d.Wake;
    }
    d.Posted.notify_all();
    if (wake)
        wake();
}

}  // namespace

TDelivery::TDelivery() : FState(std::make_unique<TState>()) {}

TDelivery::~TDelivery()
{
    // Posted operations that no pump ran go with it.
    for (THandOver* item : FState->Queue)
        if (!item->operation)
            delete item;
}

void TDelivery::SetWake(std::function<void()> hook)
{
    std::lock_guard lock(FState->Mutex);
    FState->Wake = std::move(hook);
}

bool TDelivery::Pump(int timeoutMs)
{
    if (timeoutMs > 0) {
        std::unique_lock lock(FState->Mutex);
        if (FState->Queue.empty())
            FState->Posted.wait_for(lock, std::chrono::milliseconds(timeoutMs));
    }
    return RunPending(*FState);
}

TMessagePresenter TDelivery::SetPresenter(TMessagePresenter presenter)
{
    std::lock_guard lock(FState->PresenterMutex);
    TMessagePresenter old = std::move(FState->Presenter);
    FState->Presenter = std::move(presenter);
    return old;
}

const std::shared_ptr<TDelivery>& TDelivery::Process()
{
    // Never destroyed: components and hosts may use it up to the process's end.
    static const auto* process = [] {
        auto* d = new std::shared_ptr<TDelivery>(std::make_shared<TDelivery>());
        (*d)->SetPresenter([](const std::string& caption, const std::string& text) {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        });
        return d;
    }();
    return *process;
}

void SetWakeMainThread(std::function<void()> hook)
{
    TDelivery::Process()->SetWake(std::move(hook));
}

bool CheckSynchronize(int timeoutMs)
{
    return TDelivery::Process()->Pump(timeoutMs);
}

TMessagePresenter SetMessagePresenter(TMessagePresenter presenter)
{
    return TDelivery::Process()->SetPresenter(std::move(presenter));
}

namespace sync {

void Synchronize(TDelivery& delivery, const std::function<void()>& operation)
{
    TDelivery::TState& d = delivery.State();
    THandOver item;
    item.operation = &operation;
    Enqueue(d, &item);
    std::exception_ptr error;
    {
        std::unique_lock lock(d.Mutex);
        d.Done.wait(lock, [&] { return item.done; });
        error = item.error;
    }
    if (error)
        std::rethrow_exception(error);
}

void Post(TDelivery& delivery, std::function<void()> operation)
{
    auto item = std::make_unique<THandOver>();
    item->owned = std::move(operation);
    Enqueue(delivery.State(), item.release());
}

void Notify(TDelivery& delivery)
{
    TDelivery::TState& d = delivery.State();
    { std::lock_guard lock(d.Mutex); }
    d.Posted.notify_all();
}

void PumpUntil(TDelivery& delivery, const std::function<bool()>& done)
{
    TDelivery::TState& d = delivery.State();
    for (;;) {
        RunPending(d);
        std::unique_lock lock(d.Mutex);
        if (done())
            return;
        d.Posted.wait(lock, [&] { return !d.Queue.empty() || done(); });
        if (d.Queue.empty() && done())
            return;
    }
}

void Present(TDelivery& delivery, const std::string& caption, const std::string& text)
{
    TMessagePresenter presenter;
    {
        TDelivery::TState& d = delivery.State();
        std::lock_guard lock(d.PresenterMutex);
        presenter = d.Presenter;
    }
    if (!presenter && &delivery != TDelivery::Process().get()) {
        TDelivery::TState& p = TDelivery::Process()->State();
        std::lock_guard lock(p.PresenterMutex);
        presenter = p.Presenter;
    }
    if (presenter)
        presenter(caption, text);
}

}  // namespace sync
}  // namespace zabalko
