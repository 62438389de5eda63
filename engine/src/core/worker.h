// TZabalkoThread: the component's one worker thread (private).
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 6
#error "core/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/component.h"

namespace zabalko {

// Created parked with its component; runs one run body per start request and
// hands the finish event to the main thread; ends only on Terminate.
class TZabalkoThread {
public:
    explicit TZabalkoThread(TZabalkoImpl& owner);
    ~TZabalkoThread();  // joins; Terminate first
    TZabalkoThread(const TZabalkoThread&) = delete;
    TZabalkoThread& operator=(const TZabalkoThread&) = delete;

    // Main thread: wakes the worker for one run of `job`. A request made
    // while the worker is still finishing the previous one is found before
    // it parks.
    void Start(TJob job, TThreadPriority priority);
    // Any thread: asks the loop to end; a start not yet taken up is dropped.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // True once the loop has ended (Notify follows).
    bool Ended() const { return FEnded.load(); }
    void Join();
    bool IsCurrent() const { return std::this_thread::get_id() == FId.load(); }
    // Any thread: the component whose worker this thread is, or none.
    // Read without touching any component, so that a listing on another
    // thread never reads a worker that the main thread may be replacing.
    static const TZabalkoImpl* WorkerOf();
    // Main thread, while no run is active: true when this thread cannot be
    // trusted to reach `priority`, because an earlier run took it lower (an
    // unprivileged process may lower a thread's priority, never raise it).
    bool WentBelow(TThreadPriority priority) const
    {
        const int applied = FApplied.load();
        return applied >= 0 && applied < static_cast<int>(priority);
    }

private:
    void Execute();
    void RunOne(TJob job);

    TZabalkoImpl* FOwner;

    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStartPending = false;      // guarded by FMutex
    TThreadPriority FPriority = tpIdle;  // guarded by FMutex
    TJob FJob = TJob::Compress;      // guarded by FMutex
    std::atomic<int> FApplied{-1};  // the last level applied (worker); -1 the creator's
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FEnded{false};
    std::atomic<std::thread::id> FId;
    std::thread FHandle;
};

}  // namespace zabalko
