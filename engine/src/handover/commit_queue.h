// Puts complete extracted files in place on a thread of its own, in the
// order they come, while the worker inflates the next entries: the links,
// times and closes of many small files then overlap the inflating.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 4
#error "handover/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace zabalko {

class TCommitQueue {
public:
    // At most `depth` files wait at a time.
    explicit TCommitQueue(std::size_t depth);
    // Stops after the file being committed; the files still waiting are
    // left to their owners, who discard them.
    ~TCommitQueue();
    TCommitQueue(const TCommitQueue&) = delete;
    TCommitQueue& operator=(const TCommitQueue&) = delete;

    // Queues entry number `entry` (numbers rise), whose file is `path`, to
    // be committed after the files queued before it. Waits while `depth`
    // files wait. The queue does not touch `file` again once the file is in
    // place, or once a file has failed.
    void Push(platform::TTempFile& file, std::int64_t entry, const std::string& path);

    struct TFailure {
        std::int64_t Entry = -1;
        std::string Path;
        std::exception_ptr Error;  // what the file's Commit threw
    };
    // Whether a file failed to go in place: the files after it are not
    // committed.
    bool Failed() const { return FFailed.load(std::memory_order_acquire); }
    // Waits until every queued file is in place, or one failed and the
    // queue no longer touches any file; then tells that failure.
    std::optional<TFailure> Drain();
    // Every entry up to this number is in place (-1 at first).
    std::int64_t LastCommitted() const { return FLastCommitted.load(std::memory_order_acquire); }

private:
    struct TQueuedFile {
        platform::TTempFile* File;
        std::int64_t Entry;
        std::string Path;
    };
    void Run();
    // Under `lock`: wakes the thread if it sleeps and waits until `done` or
    // a file failed.
    void AwaitThread(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

    const std::size_t FDepth;
    std::mutex FMutex;
    std::condition_variable FWork;   // a file queued, or the end
    std::condition_variable FRoom;   // a file put in place, or the failure
    std::deque<TQueuedFile> FFiles;  // the first is being committed
    bool FEnding = false;
    bool FThreadSleeps = false;      // the commit thread waits on FWork
    bool FOwnerWaits = false;        // someone waits on FRoom
    std::optional<TFailure> FFailure;
    std::atomic<bool> FFailed{false};
    std::atomic<std::int64_t> FLastCommitted{-1};
    std::thread FThread;
};

}  // namespace zabalko
