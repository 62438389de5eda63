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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zabalko/zabalko.h"

namespace zabalko {

class TEventPipe : public std::enable_shared_from_this<TEventPipe> {
public:
    // `stopped` and `paused` tell the run's control state; asked on the main
    // thread while delivering.
    TEventPipe(TZabalko& sender, std::function<bool()> stopped, std::function<bool()> paused);

    // The worker runs ahead of the main thread by at most this many events.
    static constexpr std::size_t kWindow = 32;
    // The main thread is woken for the events when half the window waits,
    // when this long has passed since it was last woken for them, and
    // whenever the worker waits for it: not for each one.
    static constexpr std::chrono::milliseconds kLatency{5};

    // --- Worker ----------------------------------------------------------------
    // Forgets the last run (no event of it may still wait).
    void Reset();
    // Queues one event; waits (asleep) only while the window is full. Its
    // number in the run, counted from 1.
    std::uint64_t Post(const TOnProgressEvent& handler, std::string fileName, std::int32_t filePos,
                       std::int32_t fileSize, std::int32_t archivePos, std::int32_t archiveSize);
    // The worker passed a control point (a place where a stop or a pause
    // takes hold); the events after it carry the new count.
    void PassControl() { ++FControl; }
    // The number of the last event posted.
    std::uint64_t Posted() const { return FPosted; }
    // Waits until every event up to `seq` has been delivered, or the run
    // ended before one of them. Posted() for all.
    void Await(std::uint64_t seq);
    // After Await(seq): the run ended at or before event `seq` (that event's
    // handler threw, or it lay past a control point after a stop).
    bool EndedBy(std::uint64_t seq);
    // Any thread: a handler threw or a stop took hold while delivering.
    bool Ended() const { return FEndedFlag.load(); }
    // Throws what ended the run, once: the handler's exception, or EAbort
    // for a stop. Nothing when it did not end, or when taken before.
    void ThrowEnd();
    // Takes what ended the run: the handler's exception (empty for a stop,
    // or when taken before).
    std::exception_ptr TakeEnd();

    // --- Any thread ------------------------------------------------------------
    // Asks the main thread to go on delivering (after a Resume or a Stop).
    void Kick();
    // The component is going away: nothing more is delivered.
    void Close();

private:
    struct TEvent {
        const TOnProgressEvent* Handler;
        std::string FileName;
        std::int32_t FilePos, FileSize, ArchivePos, ArchiveSize;
        std::uint64_t Seq;
        std::uint64_t Control;
    };

    // Main thread: delivers what waits, up to a held control point.
    void Deliver();
    // Under FMutex: true when a Deliver is to be queued (none is, and
    // events wait); the caller queues it with RequestDelivery.
    bool NeedDelivery();
    void RequestDelivery();
    void EndAt(std::uint64_t seq, std::exception_ptr why);  // under FMutex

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
    std::uint64_t FDelivered = 0;  // the last event delivered (or dropped)
    std::uint64_t FPassed = 0;     // the control count the main thread has passed
    bool FDeliveryQueued = false;
    bool FDelivering = false;
    bool FClosed = false;
    bool FEnded = false;
    std::uint64_t FEndSeq = 0;
    std::exception_ptr FEnd;
    bool FEndTaken = false;
    std::atomic<bool> FEndedFlag{false};
};

}  // namespace zabalko
