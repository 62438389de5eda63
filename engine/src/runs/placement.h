// Where an extraction's files go in place, and when.
//
// One entry at a time, each file would go in place as soon as it is
// complete. The extraction runs ahead of that in two ways: with a progress
// handler, a complete file waits ("pending") until the main thread has
// delivered its completion event, since a handler may still stop the run
// before it; and with a commit thread, complete files are queued to be put
// in place there while the next entries are inflated. Folders for later
// entries may be made meanwhile.
//
// The one rule: a run ends at a point, and everything from that point on is
// undone as if the run had never gone past it. The point is either the
// event at which a handler or a stop ended the run (what was done after it
// is undone), or the first file that failed to go in place (the later
// entries' files are dropped and the folders made for them removed).
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "platform/platform.h"

namespace zabalko {

class TPlacement {
public:
    // `events` are the run's progress events; `currentFile` is the run's
    // name of the file at hand, which becomes that of a file that failed to
    // go in place.
    TPlacement(TEventPipe& events, std::string& currentFile) : FEvents(events), FCurrentFile(currentFile) {}
    TPlacement(const TPlacement&) = delete;
    TPlacement& operator=(const TPlacement&) = delete;

    // Fewer than the events' window: the main thread, woken when half the
    // window waits, has delivered the oldest one's event by the time it
    // settles.
    static constexpr std::size_t kPendingFiles = TEventPipe::kEventsAhead * 3 / 4;
    // Complete files that may be on their way at once, pending or queued
    // for the commit thread.
    static constexpr std::size_t kQueuedFiles = 64;
    static_assert(kQueuedFiles >= kPendingFiles + 8, "room in the queue beside the pending files");
    // A queued file up to this size is written by the commit thread too.
    static constexpr std::int64_t kQueuedContent = 64 * 1024;

    // Forgets the last run: nothing is on its way, no failure is kept.
    void Reset();
    // An extraction into `target` begins. `partials` are every file of the
    // run, committed or not; `commits` the commit thread, if there is one;
    // `withEvents` whether completion events are posted (files then wait
    // for them).
    void Begin(platform::TTargetDir& target, std::span<platform::TTempFile> partials, TCommitQueue* commits,
               bool withEvents);
    // The extraction is over (the target and the files go away).
    void Detach();

    bool HasCommitThread() const { return FCommits != nullptr; }
    // The commit thread has met a file that failed.
    bool CommitsFailed() const { return FCommits && FCommits->Failed(); }

    // The complete file of entry `entry` (at `path`), whose completion event
    // was just posted: it goes in place once that event has been delivered,
    // unless the run ended before it. At most kPendingFiles wait; the
    // oldest is settled to make room.
    void SetPending(platform::TTempFile& file, std::int64_t entry, const std::string& path);
    // The complete file of entry `entry` (at `path`) goes to the commit
    // thread.
    void QueueCommit(platform::TTempFile& file, std::int64_t entry, const std::string& path);
    // A folder of the target made for entry `entry`: when files or events
    // are on their way, it is noted, to be removed again (when still empty)
    // if the run ended before it.
    void NoteMadeFolder(platform::TTargetDir::TFolderId folder, std::int64_t entry);
    // A file pending or queued will take `name` in the folder `dirFd`.
    bool IsPending(int dirFd, const std::string& name);

    // Puts in place, oldest first, the pending files whose events up to
    // number `delivered` have been delivered, and stops at the first that
    // the run ended before.
    void CommitPending(std::uint64_t delivered);
    // Waits for the commit thread; when a file failed there, the run ends at
    // it. Throws nothing: ThrowFailure does.
    void DrainCommits();
    // Waits for every event posted and for the commit thread, puts the
    // pending files in place up to where the run ended and drops the rest,
    // and removes the folders made past that point. Throws only when putting
    // a file in place here fails.
    void Settle();
    // Settle on the way out of a failed run: a file that fails to go in
    // place here becomes the run's failure, unless one is kept already.
    // Then Detach.
    void SettleAfterFailure() noexcept;
    // Throws the failure of a file that did not go in place, if one is kept.
    void ThrowFailure() const;
    // Takes that failure (empty when there is none).
    std::exception_ptr TakeFailure();

private:
    struct TPendingFile {
        platform::TTempFile* File;
        TEventPipe::TPosition At;  // where its completion event was posted
        std::int64_t Entry;
        std::string Path;
    };
    struct TMadeFolder {
        platform::TTargetDir::TFolderId Folder;
        TEventPipe::TPosition At;  // where the worker was when it made it
        std::int64_t Entry;
    };
    struct TQueuedName {
        std::int64_t Entry;
        int Folder;
        std::string Folded;  // its name, as FoldedName gives it
    };

    void SettleOldest();
    // Puts the oldest pending file in place, or sends it to the commit
    // thread; when putting it in place here fails, the run ends at it.
    void CommitOldest();
    // The run ends at the file of entry `entry`, which failed to go in
    // place: the pending files go, and the folders made for later entries.
    void EndAtEntry(std::int64_t entry);
    // The run ends where the events ended it: the pending files left go,
    // and the folders made after that point.
    void EndAtEvents();
    // The pending files are dropped, and the made folders that
    // `madeAfterTheEnd` accepts (the latest first) removed.
    void EndPlacing(const std::function<bool(const TMadeFolder&)>& madeAfterTheEnd);
    // Forgets the oldest made folders that stay whatever comes: every entry
    // before theirs is in place, and (with events) they were made before the
    // event `at` of a file that went in place or to the commit thread.
    void KeepMadeFolders(const TEventPipe::TPosition* at);
    // A later entry's folder is made past the control point that starts
    // that entry, even when no event came between.
    static bool MadeAfter(const TEventPipe::TPosition& made, const TEventPipe::TPosition& event);

    TEventPipe& FEvents;
    std::string& FCurrentFile;
    bool FWithEvents = false;
    platform::TTargetDir* FTarget = nullptr;
    std::span<platform::TTempFile> FPartials;
    TCommitQueue* FCommits = nullptr;
    std::deque<TPendingFile> FPending;      // oldest first
    std::vector<TMadeFolder> FMadeFolders;  // oldest first
    std::deque<TQueuedName> FQueued;        // what the commit thread may still hold
    std::exception_ptr FFailure;            // the first file that failed to go in place
};

}  // namespace zabalko
