#include "handover/event_pipe.h"

#include "handover/synchronize.h"

namespace zabalko {

TEventPipe::TEventPipe(TZabalko& sender, std::function<bool()> stopped, std::function<bool()> paused)
    : FSender(sender), FStopped(std::move(stopped)), FPaused(std::move(paused))
{
}

void TEventPipe::Reset()
{
    std::lock_guard lock(FMutex);
    FEvents.clear();
    FPosted = FControl = 0;
    FLastRequest = {};
    FInFlight = FPassed = 0;
    FHolding = false;
    FThrowAt = FStopAt = 0;
    FThrown = nullptr;
    FThrownTaken = false;
    FEndedFlag.store(false);
}

void TEventPipe::Post(const TOnProgressEvent& handler, std::string fileName, std::int64_t filePos,
                      std::int64_t fileSize, std::int64_t archivePos, std::int64_t archiveSize,
                      TEntryProgress entries)
{
    bool deliver;
    std::size_t waiting;
    {
        std::unique_lock lock(FMutex);
        // A pause held on the main thread lets the worker on to its next
        // control point, where it holds too.
        FCaughtUp.wait(lock, [this] { return FEvents.size() < kEventsAhead || FHolding || FThrowAt != 0; });
        ++FPosted;
        if (FThrowAt != 0 || (FStopAt != 0 && FControl >= FStopAt))
            return;  // past the end: dropped
        FEvents.push_back(
            {&handler, std::move(fileName), filePos, fileSize, archivePos, archiveSize, entries, FPosted, FControl});
        deliver = !FDeliveryQueued;
        waiting = FEvents.size();
    }
    if (deliver) {
        // A wake-up costs both threads more than an event: the events
        // gather until half the window waits or the latency has passed.
        const auto now = std::chrono::steady_clock::now();
        if (now - FLastRequest >= kLatency || waiting >= kEventsAhead / 2) {
            FLastRequest = now;
            Kick();
        }
    }
}

bool TEventPipe::NeedDelivery()
{
    if (FDeliveryQueued || FEvents.empty())
        return false;
    FDeliveryQueued = true;
    return true;
}

void TEventPipe::Kick()
{
    bool deliver;
    {
        std::lock_guard lock(FMutex);
        deliver = NeedDelivery();
    }
    if (deliver)
        sync::Post(*FDelivery, [self = shared_from_this()] { self->Deliver(); });
}

void TEventPipe::Close()
{
    std::lock_guard lock(FMutex);
    FClosed = true;
    FEvents.clear();
}

void TEventPipe::DropFrom(std::size_t index)
{
    if (index >= FEvents.size())
        return;
    FEvents.erase(FEvents.begin() + static_cast<std::ptrdiff_t>(index), FEvents.end());
}

void TEventPipe::NoteStopLocked()
{
    if (FStopAt != 0 || !FStopped())
        return;
    FStopAt = FPassed + 1;
    FEndedFlag.store(true);
    for (std::size_t i = 0; i < FEvents.size(); ++i) {
        if (FEvents[i].Control >= FStopAt) {
            DropFrom(i);
            break;
        }
    }
}

void TEventPipe::StopAtNextControl()
{
    std::lock_guard lock(FMutex);
    if (FStopAt != 0)
        return;
    FStopAt = FControl + 1;
    FEndedFlag.store(true);
}

void TEventPipe::NoteStop()
{
    {
        std::lock_guard lock(FMutex);
        NoteStopLocked();
    }
    FCaughtUp.notify_all();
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
    // A window's worth at a time: a worker that posts as fast as they are
    // delivered must not keep the host's event loop from its own events
    // (a click on Stop among them).
    std::size_t delivered = 0;
    while (!FEvents.empty() && FThrowAt == 0 && delivered++ < kEventsAhead) {
        // A stop takes hold at the first control point after the events
        // delivered so far, and the events past it are dropped.
        NoteStopLocked();
        if (FEvents.empty())
            break;
        TEvent& next = FEvents.front();
        if (next.Control != FPassed) {
            // The worker passed a control point before this event: a pause
            // holds the delivery there.
            if (FPaused()) {
                FHolding = true;
                break;
            }
            FPassed = next.Control;
        }
        FHolding = false;
        TEvent event = std::move(next);
        FEvents.pop_front();
        FInFlight = event.Seq;
        lock.unlock();
        FCaughtUp.notify_all();
        std::exception_ptr failure;
        FDeliveringEntries = event.Entries;
        try {
            (*event.Handler)(FSender, event.FileName, event.FilePos, event.FileSize, event.ArchivePos,
                             event.ArchiveSize);
        } catch (...) {
            failure = std::current_exception();
        }
        FDeliveringEntries.reset();
        lock.lock();
        FInFlight = 0;
        if (failure) {
            FThrowAt = event.Seq;
            FThrown = failure;
            FEndedFlag.store(true);
            DropFrom(0);
        }
    }
    NoteStopLocked();
    FDelivering = false;
    const bool more = FThrowAt == 0 && !FHolding;
    lock.unlock();
    FCaughtUp.notify_all();
    if (more)
        Kick();
}

std::uint64_t TEventPipe::DoneThrough() const
{
    // Events leave the queue in order; the one whose handler runs is older
    // than every one still queued. Dropping events never skips one that
    // waits before them.
    if (FInFlight != 0)
        return FInFlight - 1;
    if (!FEvents.empty())
        return FEvents.front().Seq - 1;
    return FPosted;
}

void TEventPipe::Await(std::uint64_t posted)
{
    const auto caughtUp = [&] { return DoneThrough() >= posted || FThrowAt != 0; };
    {
        std::lock_guard lock(FMutex);
        if (caughtUp())
            return;
    }
    Kick();
    std::unique_lock lock(FMutex);
    FCaughtUp.wait(lock, caughtUp);
}

std::uint64_t TEventPipe::AwaitHeld()
{
    Kick();
    std::unique_lock lock(FMutex);
    FCaughtUp.wait(lock, [&] { return DoneThrough() >= FPosted || FHolding || FThrowAt != 0; });
    return DoneThrough();
}

bool TEventPipe::Undone(TPosition at)
{
    std::lock_guard lock(FMutex);
    return (FThrowAt != 0 && at.Posted >= FThrowAt) || (FStopAt != 0 && at.Control >= FStopAt);
}

void TEventPipe::ThrowEnd()
{
    std::exception_ptr thrown;
    {
        std::lock_guard lock(FMutex);
        if (FThrowAt != 0) {
            if (FThrownTaken)
                return;
            FThrownTaken = true;
            thrown = FThrown;
        } else if (FStopAt == 0 || FControl < FStopAt) {
            return;
        }
    }
    if (thrown)
        std::rethrow_exception(thrown);
    throw EAbort();
}

std::exception_ptr TEventPipe::TakeEnd()
{
    std::lock_guard lock(FMutex);
    if (FThrowAt == 0 || FThrownTaken)
        return nullptr;
    FThrownTaken = true;
    return FThrown;
}

}  // namespace zabalko
