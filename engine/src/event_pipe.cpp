/*
 * Carries progress events from the worker to the main thread through one bounded queue. Post
 * appends an event and asks for a delivery pass once enough of them wait; Deliver runs the
 * handlers in order with FMutex released and records in FDelivered how far it got. Await sleeps on
 * that number, after which EndedBy tells whether the run ended by a given event, and ThrowEnd or
 * TakeEnd hands the reason out once. FDeliveryQueued keeps a second pass from being queued while
 * one waits.
 */
#include "event_pipe.h"

#include "run_support.h"
#include "synchronize.h"

namespace zabalko {

TEventPipe::TEventPipe(TZabalko& sender, std::function<bool()> stopped, std::function<bool()> paused)
    : FSender(sender), FStopped(std::move(stopped)), FPaused(std::move(paused))
{
}

void TEventPipe::Reset()
{
    std::lock_guard lock(FMutex);
    FEvents.clear();
    // FDeliveryQueued stays as it is: a pass still queued from before will pick up the new run's
    // events.
    FPosted = FControl = 0;
    FLastRequest = {};
    FDelivered = FPassed = 0;
    FEnded = false;
    FEndedFlag.store(false);
    FEndSeq = 0;
    FEnd = nullptr;
    FEndTaken = false;
}

std::uint64_t TEventPipe::Post(const TOnProgressEvent& handler, std::string fileName, std::int32_t filePos,
                               std::int32_t fileSize, std::int32_t archivePos, std::int32_t archiveSize)
{
    bool deliver;
    std::size_t waiting;
    {
        std::unique_lock lock(FMutex);
        FCaughtUp.wait(lock, [this] { return FEvents.size() < kWindow || FEnded; });
        ++FPosted;
        if (FEnded) {
            FDelivered = FPosted;  // dropped: the run ends at its next check
            return FPosted;
        }
        FEvents.push_back({&handler, std::move(fileName), filePos, fileSize, archivePos, archiveSize, FPosted, FControl});
        deliver = !FDeliveryQueued;
        waiting = FEvents.size();
    }
    if (deliver) {
        // A wake-up costs both threads more than an event: the events
        // gather until half the window waits or the latency has passed.
        const auto now = std::chrono::steady_clock::now();
        if (now - FLastRequest >= kLatency || waiting >= kWindow / 2) {
            FLastRequest = now;
            RequestDelivery();
        }
    }
    return FPosted;
}

void TEventPipe::RequestDelivery()
{
    bool deliver;
    {
        std::lock_guard lock(FMutex);
        deliver = NeedDelivery();
    }
    // The copied shared pointer keeps the pipe alive until the queued pass has run.
    if (deliver)
        sync::Post([self = shared_from_this()] { self->Deliver(); });
}

bool TEventPipe::NeedDelivery()
{
    if (FDeliveryQueued || FEvents.empty())
        return false;
    // Set under the same lock that saw it clear, so two threads cannot both queue a pass. A caller
    // that gets true must post one, or later events find the flag set and nobody delivers.
    FDeliveryQueued = true;
    return true;
}

void TEventPipe::Kick()
{
    RequestDelivery();
}

void TEventPipe::Close()
{
    std::lock_guard lock(FMutex);
    FClosed = true;
    FEvents.clear();
}

void TEventPipe::EndAt(std::uint64_t seq, std::exception_ptr why)
{
    FEnded = true;
    FEndedFlag.store(true);
    FEndSeq = seq;
    FEnd = std::move(why);
    // Dropped events count as delivered, which releases a waiting worker; FEndSeq still tells
    // where the run really ended.
    if (!FEvents.empty())
        FDelivered = FEvents.back().Seq;
    FEvents.clear();
}

void TEventPipe::Deliver()
{
    std::unique_lock lock(FMutex);
    FDeliveryQueued = false;
    // A handler that pumps the hand-overs itself must not overtake its own
    // event: the outer delivery goes on with the rest.
    if (FDelivering || FClosed)
        return;
    FDelivering = true;
    while (!FEvents.empty() && !FEnded) {
        TEvent& next = FEvents.front();
        if (next.Control != FPassed) {
            // The worker passed a control point before this event: a stop
            // ends the run there, a pause holds the delivery there.
            if (FStopped()) {
                EndAt(next.Seq, nullptr);
                break;
            }
            if (FPaused())
                break;
            FPassed = next.Control;
        }
        // Taken out of the queue before unlocking: the handler runs without the lock and may call
        // back into the pipe, and the freed slot lets a full Post go on.
        TEvent event = std::move(next);
        FEvents.pop_front();
        lock.unlock();
        FCaughtUp.notify_all();
        std::exception_ptr failure;
        try {
            (*event.Handler)(FSender, event.FileName, event.FilePos, event.FileSize, event.ArchivePos,
                             event.ArchiveSize);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            EndAt(event.Seq, failure);
            break;
        }
        FDelivered = event.Seq;
    }
    FDelivering = false;
    lock.unlock();
    FCaughtUp.notify_all();
}

void TEventPipe::Await(std::uint64_t seq)
{
    std::unique_lock lock(FMutex);
    if (FDelivered >= seq || FEnded)
        return;
    const bool deliver = NeedDelivery();
    lock.unlock();
    if (deliver)
        sync::Post([self = shared_from_this()] { self->Deliver(); });
    lock.lock();
    // The condition is tested again under the lock, so a pass that finished between unlock and
    // lock is not missed.
    FCaughtUp.wait(lock, [&] { return FDelivered >= seq || FEnded; });
}

bool TEventPipe::EndedBy(std::uint64_t seq)
{
    std::lock_guard lock(FMutex);
    // With an end at event 7, work up to event 5 still stands: EndedBy(5) is false, EndedBy(7) is
    // true.
    return FEnded && FEndSeq <= seq;
}

void TEventPipe::ThrowEnd()
{
    std::exception_ptr end;
    {
        std::lock_guard lock(FMutex);
        if (!FEnded || FEndTaken)
            return;
        FEndTaken = true;
        end = FEnd;
    }
    if (end)
        std::rethrow_exception(end);
    throw EAbort();
}

std::exception_ptr TEventPipe::TakeEnd()
{
    std::lock_guard lock(FMutex);
    if (!FEnded || FEndTaken)
        return nullptr;
    FEndTaken = true;
    return FEnd;
}

}  // namespace zabalko
