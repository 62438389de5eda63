// A run as an object: made when the component is claimed for a job, with a
// snapshot of the properties it runs with (TRunSettings) and the narrow
// control interface of its component (TRunControl); it holds its outcome's
// record, and is kept after its end until the next claim, so that the host
// reads its results.
//
// TRun is what every job shares: the control points, the outcome recorder
// (Tell, NoteFailure, Conclude), the progress reports, and the archive
// opener of the jobs that read. Each job is a class of its own below it,
// with its own state and its own file (pack_run.h, update_run.h,
// unpack_run.h, test_run.h, list_run.h); the component's job table makes
// it. No run reaches the claim, the worker or the locks.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive_reader.h"
#include "runs/run_control.h"
#include "runs/run_settings.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

class TEventPipe;
class TPlacement;

// What every job's run is made from.
struct TRunArgs {
    TRunControl& Control;
    std::shared_ptr<const TRunSettings> Settings;
    std::shared_ptr<TEventPipe> Events;
    std::atomic<bool>& Paused;
    std::string_view Caption;
};

class TRun {
public:
    // `Settings` is the run's own snapshot; `Caption` its job's boxes'.
    explicit TRun(const TRunArgs& args);
    virtual ~TRun() = default;
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // The job's body, as a background run: its outcome's kind.
    virtual TOutcomeKind Execute() = 0;
    // Completes the record of a body's outcome: its kind, and for every kind
    // but ocDone the detail that names what failed, where the body left it
    // empty. Returns the kind.
    TOutcomeKind Conclude(TOutcomeKind kind);

    // --- What the component reads --------------------------------------------
    // Its results: written by the thread performing the run before its
    // outcome, read on the main thread after it (or after the synchronous
    // call returned). A job that has none of a list gives it empty.
    const TOutcome& Outcome() const { return FOutcome; }
    // The lines that chose nothing (an unpack's, an update's).
    const TStrings& NotFound() const { return FNotFound; }
    // The files an unpack kept as they were.
    virtual const TStrings& Kept() const { return kNone; }
    // The lines of FilesToCompress a pack left out because they are the archive.
    virtual const TStrings& LeftOut() const { return kNone; }
    virtual const std::vector<TSkippedFile>& Skipped() const
    {
        static const std::vector<TSkippedFile> none;
        return none;
    }
    // The entries done and in all, for a synchronous listing's handler.
    TEntryProgress Entries() const { return FEntries; }
    // Where an unpack's files go in place, which the component's control
    // step and catching up settle; none for the other jobs.
    virtual TPlacement* Placement() { return nullptr; }

protected:
    // --- What a run asks of its component -------------------------------------
    void ControlStep() { FControl.ControlStep(); }
    void CatchUp() { FControl.CatchUp(); }
    bool Cancelled() const { return FControl.Cancelled(); }
    void StopRun() { FControl.StopRun(); }
    void ShowError(std::string_view caption, const std::string& text) { FControl.ShowError(caption, text); }
    void AskHost(const std::function<void()>& question) { FControl.AskHost(question); }
    bool OnWorker() const { return FControl.OnWorker(); }
    // The message of the run's outcome: noted in the record, and shown
    // under the job's caption.
    void Tell(TMessageId message, const std::string& subject = {});
    std::string PassWord() const { return FSettings->PassWord(); }

    // --- The outcome recorder ------------------------------------------------
    // Records the cause of the exception in flight (call from a catch
    // block); a reader passes its archive, so that damage is told with its
    // place.
    void NoteFailure(bool readingArchive, const TArchiveReader* reader = nullptr);
    // Records a file that could not be opened or created, before its box:
    // `path` with the system's reason `error` (errno).
    void NoteFileFailure(const std::string& path, int error);
    // The same for a reason of this program's own (`reason` not null), or
    // the system's `error`.
    void NoteFileFailure(const std::string& path, int error, const char* reason);
    // Ends a run whose lines in FNotFound chose nothing: their box, and
    // ocNotInArchive; ocDone when there are none.
    TOutcomeKind NotFoundOutcome();

    // --- Progress --------------------------------------------------------------
    void ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos, std::int64_t archivePos);
    void ReaderProgress(const TOnProgressEvent& handler, TStream& sender);

    // --- The archive opener of the jobs that read ---------------------------------
    // The readers' shared check of ArchiveFile: ocDone when it names a
    // regular file, else the outcome, its box told.
    TOutcomeKind CheckArchiveName();
    // Opens ArchiveFile with `reader` up to its first entry, `progress` as
    // the inflater's notification: FTotalSize is the file's size until the
    // archive's own total is read. A file that is no archive and a password
    // that does not pass are told and returned (ocNotAnArchive,
    // ocBadPassword; ocDone when open); anything else that fails throws.
    TOutcomeKind OpenArchive(TArchiveReader& reader, TContentStream::TNotify progress);
    // The same for a reading on the caller's thread (a listing, the content
    // into a host's stream): its only notification is the stop test.
    TOutcomeKind OpenOnCaller(TArchiveReader& reader);
    // The same for a reading on the worker that tells no progress: its
    // notification is a control point.
    TOutcomeKind OpenOnWorker(TArchiveReader& reader);
    // After a reader's failure handler: the outcome of what it recorded.
    TOutcomeKind ReaderFailure();

    TRunControl& FControl;
    // The properties as they were when the run was started (the aliases
    // below keep the bodies' names for them).
    const std::shared_ptr<const TRunSettings> FSettings;
    const std::string& FArchiveFile = FSettings->ArchiveFile;
    // The archive as a stream (a pipe) in place of the file, or none.
    const std::shared_ptr<TStream>& FArchiveStream = FSettings->ArchiveStream;
    const TCompressionLevel FCompressLevel = FSettings->CompressLevel;
    const int FThreads = FSettings->Threads;
    const bool FEncrypt = FSettings->Encrypt;
    const std::string& FExtractDir = FSettings->ExtractDir;
    const TStrings& FFilesToCompress = FSettings->FilesToCompress;
    const std::string& FBaseDir = FSettings->BaseDir;
    const TStrings& FFilesToExtract = FSettings->FilesToExtract;
    const TStrings& FFilesToExclude = FSettings->FilesToExclude;
    const TStrings& FFilesToDelete = FSettings->FilesToDelete;
    const std::vector<std::int32_t>& FEntriesToDelete = FSettings->EntriesToDelete;
    const std::vector<TRename>& FRenames = FSettings->Renames;
    const std::string& FInto = FSettings->Into;
    const std::vector<std::int32_t>& FEntriesToExtract = FSettings->EntriesToExtract;
    const bool FKeepExisting = FSettings->KeepExisting;
    const TOnExisting& FOnExisting = FSettings->OnExisting;
    const bool FStoreUnixFacts = FSettings->StoreUnixFacts;
    const bool FFollowLinks = FSettings->FollowLinks;
    const bool FSkipUnreadable = FSettings->SkipUnreadable;
    const TOnProgressEvent& FOnCompress = FSettings->OnCompress;
    const TOnProgressEvent& FOnDeCompress = FSettings->OnDeCompress;
    const TOnProgressEvent& FOnTest = FSettings->OnTest;
    // The component's pause, which the deflate helpers look at too.
    std::atomic<bool>& FPaused;

    // Run data: written and read only by the thread performing the run.
    std::string FCurrentFile;
    // Positions are 64-bit: a header's bytes come on top of a total that may
    // reach the 2 GiB limit.
    std::int64_t FFileSize = 0;
    std::int64_t FDonePos = 0;
    TEntryProgress FEntries;  // of the run, as its events carry them
    std::int64_t FTotalSize = 0;
    // Between chosen entries, a reading goes past the others: its events
    // then name no file.
    bool FReadingPast = false;
    // The lines that chose nothing. Written by the thread performing the
    // run before its outcome, read on the main thread after.
    TStrings FNotFound;

    // The run's outcome: written by the thread performing the run before
    // the finish hand-over, read on the main thread after it.
    TOutcome FOutcome;
    // The caption of the job's boxes.
    const std::string_view FCaption;

    // The progress events on their way to the main thread; the component's,
    // shared with the deliveries queued there, which may outlive it.
    std::shared_ptr<TEventPipe> FEvents;

    static inline const TStrings kNone{};
};


}  // namespace zabalko
