// Where an extraction's files go in place, and when: the pending files, the
// files queued for the commit thread, the folders made ahead, and the one
// rule of where a run ends.
#include "runs/placement.h"

#include <algorithm>

namespace zabalko {

void TPlacement::Reset()
{
    FWithEvents = false;
    FTarget = nullptr;
    FPartials = {};
    FCommits = nullptr;
    FPending.clear();
    FMadeFolders.clear();
    FQueued.clear();
    FFailure = nullptr;
}

void TPlacement::Begin(platform::TTargetDir& target, std::span<platform::TTempFile> partials, TCommitQueue* commits,
                       bool withEvents)
{
    FTarget = &target;
    FPartials = partials;
    FCommits = commits;
    FWithEvents = withEvents;
}

void TPlacement::Detach()
{
    FPending.clear();
    FTarget = nullptr;
    FPartials = {};
    FCommits = nullptr;
}

void TPlacement::SetPending(platform::TTempFile& file, std::int64_t entry, const std::string& path)
{
    FPending.push_back({&file, FEvents.Here(), entry, path});
    if (FPending.size() > kPendingFiles)
        SettleOldest();
}

void TPlacement::SettleOldest()
{
    const TEventPipe::TPosition at = FPending.front().At;
    FEvents.Await(at.Posted);
    if (FEvents.Undone(at)) {
        Settle();
        FEvents.ThrowEnd();
        return;
    }
    CommitOldest();
    KeepMadeFolders(&at);
}

bool TPlacement::MadeAfter(const TEventPipe::TPosition& made, const TEventPipe::TPosition& event)
{
    return made.Posted > event.Posted || made.Control > event.Control;
}

void TPlacement::CommitOldest()
{
    const TPendingFile oldest = FPending.front();
    FPending.pop_front();
    if (FCommits) {
        QueueCommit(*oldest.File, oldest.Entry, oldest.Path);
        return;
    }
    try {
        oldest.File->Commit();
    } catch (...) {
        // The failure is this file's.
        FCurrentFile = oldest.Path;
        EndAtEntry(oldest.Entry);
        throw;
    }
}

void TPlacement::EndAtEntry(std::int64_t entry)
{
    EndPlacing([entry](const TMadeFolder& made) { return made.Entry > entry; });
}

void TPlacement::EndAtEvents()
{
    EndPlacing([this](const TMadeFolder& made) { return FEvents.Undone(made.At); });
}

void TPlacement::EndPlacing(const std::function<bool(const TMadeFolder&)>& madeAfterTheEnd)
{
    for (const TPendingFile& pending : FPending)
        pending.File->Discard();
    FPending.clear();
    bool unnamed = false;
    while (!FMadeFolders.empty() && madeAfterTheEnd(FMadeFolders.back())) {
        if (!unnamed) {
            // No file still open will go in place now: where files have
            // hidden names, those go before the folders that hold them.
            for (platform::TTempFile& partial : FPartials)
                partial.Unname();
            unnamed = true;
        }
        if (FTarget)
            FTarget->Unmake(FMadeFolders.back().Folder);
        FMadeFolders.pop_back();
    }
}

void TPlacement::CommitPending(std::uint64_t delivered)
{
    // A file goes in place unless the run ended before its completion
    // event, exactly as if that event had been waited for.
    while (!FPending.empty() && FPending.front().At.Posted <= delivered && !FEvents.Undone(FPending.front().At))
        CommitOldest();
}

void TPlacement::Settle()
{
    DrainCommits();
    FEvents.Await(FEvents.Here().Posted);
    // The files left ended with the run.
    CommitPending(FEvents.Here().Posted);
    DrainCommits();
    EndAtEvents();
    FMadeFolders.clear();
}

void TPlacement::SettleAfterFailure() noexcept
{
    try {
        Settle();
    } catch (...) {
        if (!FFailure)
            FFailure = std::current_exception();
    }
    Detach();
}

void TPlacement::ThrowFailure() const
{
    if (FFailure)
        std::rethrow_exception(FFailure);
}

std::exception_ptr TPlacement::TakeFailure()
{
    return std::exchange(FFailure, nullptr);
}

bool TPlacement::IsPending(int dirFd, const std::string& name)
{
    if (FCommits) {
        const std::int64_t done = FCommits->LastCommitted();
        while (!FQueued.empty() && FQueued.front().Entry <= done)
            FQueued.pop_front();
    }
    // Most entries find nothing on its way: no name to fold then.
    if (FQueued.empty() && FPending.empty())
        return false;
    // In any case: on a case-insensitive target "x" and "X" are one name,
    // and which file systems fold case cannot be told ahead.
    const std::string folded = platform::FoldedName(name);
    if (std::any_of(FQueued.begin(), FQueued.end(),
                    [&](const TQueuedName& queued) { return queued.Folder == dirFd && queued.Folded == folded; }))
        return true;
    return std::any_of(FPending.begin(), FPending.end(),
                       [&](const TPendingFile& pending) { return pending.File->TargetsAnyCase(dirFd, folded); });
}

void TPlacement::QueueCommit(platform::TTempFile& file, std::int64_t entry, const std::string& path)
{
    FQueued.push_back({entry, file.Folder(), platform::FoldedName(file.Name())});
    FCommits->Push(file, entry, path);
    if (!FWithEvents)
        KeepMadeFolders(nullptr);
}

void TPlacement::KeepMadeFolders(const TEventPipe::TPosition* at)
{
    // Without a commit thread every file before is in place already.
    const auto inPlaceBefore = [this](std::int64_t entry) {
        return !FCommits || entry <= FCommits->LastCommitted() + 1;
    };
    std::size_t kept = 0;
    while (kept < FMadeFolders.size() && inPlaceBefore(FMadeFolders[kept].Entry) &&
           (!at || !MadeAfter(FMadeFolders[kept].At, *at)))
        ++kept;
    FMadeFolders.erase(FMadeFolders.begin(), FMadeFolders.begin() + static_cast<std::ptrdiff_t>(kept));
}

void TPlacement::DrainCommits()
{
    if (!FCommits)
        return;
    const std::optional<TCommitQueue::TFailure> failure = FCommits->Drain();
    FQueued.clear();
    if (!failure || FFailure)
        return;
    // The run ends at that file: the pending files come after it, and so do
    // the folders made for later entries.
    FFailure = failure->Error;
    FCurrentFile = failure->Path;
    EndAtEntry(failure->Entry);
}

void TPlacement::NoteMadeFolder(platform::TTargetDir::TFolderId folder, std::int64_t entry)
{
    if (FWithEvents || FCommits)
        FMadeFolders.push_back({folder, FEvents.Here(), entry});
}

}  // namespace zabalko
