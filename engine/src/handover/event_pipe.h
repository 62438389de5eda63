// The progress events of a run on their way to the main thread.
//
// The worker posts an event and goes on; the main thread delivers the events
// in order from the hand-over queue. What a host sees is what it would see if
// the worker waited for each event: a Stop or a Pause from a handler takes
// hold at the first control point after that event, and the events posted
// past that point are held (pause) or dropped (stop, or a handler that
// threw). The worker only runs ahead over work that can be undone: before
// anything that cannot (a file put in place, a folder made, a box, the
// outcome) it waits until the main thread has caught up, and learns whether
// the run ended at an earlier point.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 4
#error "handover/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zabalko/handover.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

// Thrown by the control step when a stop was requested (and by ThrowEnd
// where a stop takes hold); unwinds a run to its failure handler, which
// reports the aborted outcome.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

class TEventPipe : public std::enable_shared_from_this<TEventPipe> {
public:
    // `stopped` and `paused` tell the run's control state; asked on the main
    // thread while delivering.
    TEventPipe(TZabalko& sender, std::function<bool()> stopped, std::function<bool()> paused);

    // The worker runs ahead of the main thread by at most this many events.
    static constexpr std::size_t kEventsAhead = 32;
    // The main thread is woken for the events when half the window waits,
    // when this long has passed since it was last woken for them, and
    // whenever the worker waits for it: not for each one.
    static constexpr std::chrono::milliseconds kLatency{5};

    // Where the worker is: the control points it has passed and the events
    // it has posted. Work done at a position is undone when the run ended
    // before it.
    struct TPosition {
        std::uint64_t Control = 0;
        std::uint64_t Posted = 0;
    };

    // While no run is active: the delivery that carries the events to the
    // host (the process-wide one until set).
    void SetDelivery(std::shared_ptr<TDelivery> delivery) { FDelivery = std::move(delivery); }
    TDelivery& Delivery() const { return *FDelivery; }
    std::shared_ptr<TDelivery> SharedDelivery() const { return FDelivery; }

    // --- Worker ----------------------------------------------------------------
    // Forgets the last run (no event of it may still wait).
    void Reset();
    // Queues one event; waits (asleep) only while the window is full.
    // `entries`: how many entries are done and how many the run has, which
    // the handler asks for while it runs (Delivering).
    void Post(const TOnProgressEvent& handler, std::string fileName, std::int64_t filePos, std::int64_t fileSize,
              std::int64_t archivePos, std::int64_t archiveSize, TEntryProgress entries = {});
    // Main thread, inside a handler this pipe called: its event's entries.
    std::optional<TEntryProgress> Delivering() const { return FDeliveringEntries; }
    // The worker passed a control point (a place where a stop or a pause
    // takes hold); the events after it carry the new count.
    void PassControl() { ++FControl; }
    TPosition Here() const { return {FControl, FPosted}; }
    // Waits until every event up to number `posted` has been delivered, or
    // the run ended before one of them. Here().Posted for all.
    void Await(std::uint64_t posted);
    // Waits until every event posted has been delivered, or the main
    // thread holds the rest for a pause, or the run ended; the number of
    // the last event delivered.
    std::uint64_t AwaitHeld();
    // A stop not yet seen by the main thread takes hold at the first
    // control point after the events delivered so far.
    void NoteStop();
    // A stop asked for on the worker itself (by a test's hook) takes hold
    // at the worker's next control point, where one thread would stop:
    // every event posted so far is still delivered.
    void StopAtNextControl();
    // After Await(at.Posted) (and NoteStop): the run ended before `at` (a
    // handler of an event before it threw, or a stop took hold at a control
    // point before it).
    bool Undone(TPosition at);
    // Any thread: a handler threw, or a stop is set to take hold.
    bool Ended() const { return FEndedFlag.load(); }
    // Throws what ended the run: a handler's exception (once), or EAbort
    // once the worker has reached the control point where a stop takes
    // hold. Nothing otherwise.
    void ThrowEnd();
    // Takes a handler's exception that ended the run (empty when there is
    // none, or when taken before).
    std::exception_ptr TakeEnd();

    // --- Any thread ------------------------------------------------------------
    // Asks the main thread to go on delivering, unless it has been asked
    // already or nothing waits (after a Resume or a Stop, and whenever the
    // worker is to wait for it).
    void Kick();
    // The component is going away: nothing more is delivered.
    void Close();

private:
    struct TEvent {
        const TOnProgressEvent* Handler;
        std::string FileName;
        std::int64_t FilePos, FileSize, ArchivePos, ArchiveSize;
        TEntryProgress Entries;
        std::uint64_t Seq;
        std::uint64_t Control;
    };

    // Main thread: delivers what waits, up to a held control point.
    void Deliver();
    // Under FMutex: records a stop, if there is one, at the control point
    // after the events delivered; drops the events past it.
    void NoteStopLocked();
    void DropFrom(std::size_t index);  // under FMutex: drops the waiting events from `index` on
    // Under FMutex: true when a Deliver is to be queued (none is, and
    // events wait), marking it queued; Kick queues it.
    bool NeedDelivery();
    // Under FMutex, on the worker: every event up to this number has been
    // delivered or dropped. Counted from what still waits, never stored:
    // a count kept beside the queue went back when a stop dropped later
    // events while an earlier one was still to be delivered, and the
    // worker then waited for ever.
    std::uint64_t DoneThrough() const;

    TZabalko& FSender;
    std::function<bool()> FStopped;
    std::function<bool()> FPaused;

    // Worker only.
    std::uint64_t FPosted = 0;
    std::uint64_t FControl = 0;
    std::chrono::steady_clock::time_point FLastRequest{};

    std::mutex FMutex;  // guards everything below
    std::condition_variable FCaughtUp;  // the worker waits here
    std::deque<TEvent> FEvents;
    // The event whose handler runs now, or 0 (main thread, under FMutex).
    std::uint64_t FInFlight = 0;
    std::optional<TEntryProgress> FDeliveringEntries;  // main thread: of the event whose handler runs
    std::uint64_t FPassed = 0;     // the control count the main thread has passed
    bool FDeliveryQueued = false;
    bool FDelivering = false;
    bool FHolding = false;  // the main thread holds the events for a pause
    bool FClosed = false;
    std::shared_ptr<TDelivery> FDelivery = TDelivery::Process();
    std::uint64_t FThrowAt = 0;  // the event whose handler threw, or 0
    std::exception_ptr FThrown;
    bool FThrownTaken = false;
    std::uint64_t FStopAt = 0;   // the control point where a stop takes hold, or 0
    std::atomic<bool> FEndedFlag{false};
};

}  // namespace zabalko
