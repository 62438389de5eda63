#include "handover/commit_queue.h"

namespace zabalko {

namespace {

// The thread is woken once this many files wait (or when someone waits for
// it), not for each file: a wake-up costs more than committing one.
constexpr std::size_t kBatch = 8;

}  // namespace

TCommitQueue::TCommitQueue(std::size_t depth)
    : FDepth(depth < kBatch ? kBatch : depth)
{
    // Started from the worker, the thread takes over its priority.
    FThread = std::thread([this] { Run(); });
    platform::NameThread(FThread, "zabalko-commit");
}

TCommitQueue::~TCommitQueue()
{
    {
        std::lock_guard lock(FMutex);
        FEnding = true;
    }
    FWork.notify_one();
    FThread.join();
}

void TCommitQueue::Push(platform::TTempFile& file, std::int64_t entry, const std::string& path)
{
    std::unique_lock lock(FMutex);
    if (FFiles.size() >= FDepth) {
        // Once full, it waits for a batch's worth of room: no wake-up per file.
        AwaitThread(lock, [this] { return FFiles.size() + kBatch <= FDepth; });
    }
    if (FFailure)
        return;  // left to its owner, with every file after the failed one
    FFiles.push_back({&file, entry, path});
    if (FThreadSleeps && FFiles.size() >= kBatch)
        FWork.notify_one();
}

std::optional<TCommitQueue::TFailure> TCommitQueue::Drain()
{
    std::unique_lock lock(FMutex);
    AwaitThread(lock, [this] { return FFiles.empty(); });
    return FFailure;
}

void TCommitQueue::AwaitThread(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
{
    if (done() || FFailure)
        return;
    FOwnerWaits = true;
    if (FThreadSleeps)
        FWork.notify_one();
    FRoom.wait(lock, [&] { return done() || FFailure; });
    FOwnerWaits = false;
}

void TCommitQueue::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FThreadSleeps = true;
        FWork.wait(lock, [this] { return FEnding || FFiles.size() >= kBatch || (!FFiles.empty() && FOwnerWaits); });
        FThreadSleeps = false;
        while (!FEnding && !FFiles.empty()) {
            TQueuedFile& job = FFiles.front();
            lock.unlock();
            std::exception_ptr error;
            try {
                job.File->Commit();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) {
                FFailure = TFailure{job.Entry, job.Path, error};
                FFailed.store(true, std::memory_order_release);
                FRoom.notify_all();
                // Nothing after a failed file is committed; the thread only
                // waits for the end now.
                FWork.wait(lock, [this] { return FEnding; });
                return;
            }
            FLastCommitted.store(job.Entry, std::memory_order_release);
            FFiles.pop_front();
            if (FOwnerWaits && (FFiles.empty() || FFiles.size() + kBatch == FDepth))
                FRoom.notify_all();
        }
        if (FEnding)
            return;
    }
}

}  // namespace zabalko
