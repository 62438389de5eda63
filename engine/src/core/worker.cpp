// The worker loop: park, run one body, hand its finish event over, release
// the run state, park again.
#include "core/worker.h"

#include "platform/platform.h"
#include "handover/synchronize.h"
#include "runs/run_support.h"

namespace zabalko {

// Runs one std::thread that takes jobs from a single slot (job, priority, pending flag) guarded by
// FMutex. Start fills the slot and signals FWake; Execute empties it, then runs the job outside
// the lock. ReleaseWorker comes after the finish event, so the host hears of the end before the
// component is free again. The destructor asks for the end before it joins.
TZabalkoThread::TZabalkoThread(TZabalkoImpl& owner) : FOwner(&owner)
{
    FHandle = std::thread([this] { Execute(); });
    FId.store(FHandle.get_id());
}

TZabalkoThread::~TZabalkoThread()
{
    Terminate();
    Join();
}

void TZabalkoThread::Start(TJob job, TThreadPriority priority)
{
    {
        std::lock_guard lock(FMutex);
        FJob = job;
        FPriority = priority;
        FStartPending = true;
    }
    FWake.notify_one();
}

void TZabalkoThread::Terminate()
{
    {
        // FTerminated is atomic and still set under FMutex: without the lock the store could fall
        // between the loop's test of its wait condition and its sleep, and the wake-up would be
        // lost.
        std::lock_guard lock(FMutex);
        FTerminated.store(true);
    }
    FWake.notify_one();
}

void TZabalkoThread::Join()
{
    if (FHandle.joinable())
        FHandle.join();
}

namespace {
thread_local const TZabalkoImpl* tWorkerOf = nullptr;
}  // namespace

const TZabalkoImpl* TZabalkoThread::WorkerOf()
{
    return tWorkerOf;
}

void TZabalkoThread::Execute()
{
    platform::NameCurrentThread("zabalko-worker");
    tWorkerOf = FOwner;
    for (;;) {
        TThreadPriority priority;
        TJob job;
        {
            std::unique_lock lock(FMutex);
            FWake.wait(lock, [this] { return FStartPending || FTerminated.load(); });
            if (FTerminated.load())
                break;  // a pending start is dropped without an event
            FStartPending = false;
            job = FJob;
            priority = FPriority;
        }
        platform::SetCurrentThreadPriority(priority);
        FApplied.store(static_cast<int>(priority));
        StartHook();
        RunOne(job);
        FOwner->ReleaseWorker();
        if (FTerminated.load())
            break;
    }
    FEnded.store(true);
    sync::Notify(FOwner->Delivery());
}

void TZabalkoThread::RunOne(TJob job)
{
    const TOutcomeKind outcome = FOwner->RunJob(job);
    try {
        sync::Synchronize(FOwner->Delivery(), [this, job, outcome] {
            // The mark is set by a destructor so that it is made on the main thread even when
            // Finish throws, before the exception leaves this hand-over.
            struct TMarkReported {
                TZabalkoImpl* owner;
                ~TMarkReported() { owner->MarkReported(); }
            } mark{FOwner};
            FOwner->Finish(job, outcome);
        });
    } catch (...) {
        // A finish handler's exception has nowhere to go: the run is over.
    }
}

}  // namespace zabalko
