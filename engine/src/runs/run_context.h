// What a run sees of its component: the properties it runs with, its own
// run data, the events and the placement, and the few things it asks of the
// component (the control step, catching up, the cancelled bit, a box). The
// run bodies (compress, extract, test, list) are its members, one file
// each; the component (core/) derives from it and answers those asks, so
// that no run reaches the claim, the worker or the locks.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/sealed_stream.h"
#include "format/archive_format.h"
#include "format/archive_reader.h"
#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "platform/platform.h"
#include "runs/placement.h"
#include "runs/run_support.h"
#include "zabalko/name_patterns.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

class TRunContext {
public:
    std::string PassWord() const;
    void SetPassWord(std::string_view value);

    // The byte every password byte is combined with while held, so that the
    // password does not sit in memory as typed.
    static constexpr std::uint8_t kPassWordKey = 0xA5;

protected:
    TRunContext(TZabalko& owner, std::shared_ptr<TEventPipe> events);
    virtual ~TRunContext() = default;
    TRunContext(const TRunContext&) = delete;
    TRunContext& operator=(const TRunContext&) = delete;

    // --- What a run asks of its component -------------------------------------
    // A control point: holds while paused, throws when stopped or when a
    // handler's event ended the run.
    virtual void ControlStep() = 0;
    // Every event delivered, the pending files settled, and what ended the
    // run thrown. Before a box, an archive put in place, or an outcome.
    virtual void CatchUp() = 0;
    virtual bool Cancelled() const = 0;
    // Shows an error box (after CatchUp, on the main thread), when boxes are on.
    virtual void ShowError(std::string_view caption, const std::string& text) = 0;
    // The message of the run's outcome: noted in the record, and shown
    // under the job's caption.
    void Tell(TMessageId message, const std::string& subject = {});
    // The calling thread is this component's worker.
    virtual bool OnWorker() const = 0;

    // --- The bodies: each returns its outcome's kind ---------------------------
    TOutcomeKind ExecuteCompress();
    TOutcomeKind ExecuteDeCompress();
    TOutcomeKind ExecuteTest();
    // The listing after its claim: on the caller's thread.
    TOutcomeKind ListEntries(TFilesSpec& list);
    // The chosen entries' content into `destination`, after its claim: on
    // the caller's thread.
    TOutcomeKind ReadEntriesTo(TStream& destination);
    // Completes the record of a body's outcome: its kind, and for every kind
    // but ocDone the detail that names what failed, where the body left it
    // empty. Returns the kind.
    TOutcomeKind Conclude(TOutcomeKind kind);

    // --- Shared by the bodies ------------------------------------------------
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
    void ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos, std::int64_t archivePos);
    // Clears the last outcome, at a run's claim; `caption` is the job's.
    void ClearFailure(std::string_view caption);

    TZabalko& FOwner;

    // Run data: written and read only by the thread performing the run.
    std::string FCurrentFile;
    // Positions are 64-bit: a header's bytes come on top of a total that may
    // reach the 2 GiB limit.
    std::int64_t FFileSize = 0;
    std::int64_t FDonePos = 0;
    TEntryProgress FEntries;  // of the run, as its events carry them
    std::int64_t FTotalSize = 0;
    std::int64_t FEntryHeaderSize = 0;
    std::int64_t FHeaderSize = 0;
    // Between the chosen entries, the extraction reads past the others:
    // its events then name no file.
    bool FReadingPast = false;
    // What the last extraction did not do: the lines of FilesToExtract that
    // chose nothing, and the existing files it kept. Written by the thread
    // performing the run before its outcome, read on the main thread after.
    TStrings FNotFound;
    TStrings FKept;

    // The last run's outcome: written by the thread performing the run
    // before the finish hand-over, read on the main thread after it.
    TOutcome FOutcome;
    // The caption of the running job's boxes.
    std::string_view FCaption;

    // The progress events on their way to the main thread; shared with the
    // deliveries queued there, which may outlive the component.
    std::shared_ptr<TEventPipe> FEvents;
    // Run data: where the extracted files go in place, and when.
    TPlacement FPlacement;

    // Properties: written by the main thread while no run is active.
    std::string FArchiveFile;
    TCompressionLevel FCompressLevel = clDefault;
    int FThreads = 0;
    std::string FPassWord;  // scrambled with kPassWordKey
    bool FEncrypt = false;
    std::string FExtractDir;
    TStrings FFilesToCompress;
    std::string FBaseDir;
    TStrings FFilesToExtract;
    TStrings FFilesToExclude;
    std::vector<std::int32_t> FEntriesToExtract;
    // What FilesToExtract, FilesToExclude and EntriesToExtract choose.
    TNameChoice Choice() const;
    bool FKeepExisting = false;
    TOnProgressEvent FOnCompress;
    TOnProgressEvent FOnDeCompress;
    TOnProgressEvent FOnTest;

    std::atomic<bool> FPaused{false};  // set by Pause, cleared by Resume, Stop and the worker

private:
    void CompressProgress(std::int64_t position);
    void ReaderProgress(const TOnProgressEvent& handler, TCustomZlibStream& sender);
    TOutcomeKind ExtractEntries(TArchiveReader& reader, platform::TTargetDir& target,
                                std::span<platform::TTempFile> partials, std::optional<TCommitQueue>& commits);
    TOutcomeKind TestEntries(TArchiveReader& reader);
    // The bytes of the entries that FilesToExtract and FilesToExclude take,
    // read from a second opening of the archive, with every check of a
    // whole reading.
    std::int64_t ChosenBytes();
    // Reads an entry's content past, unwritten.
    void ReadPast();
    // Ends a run whose choosing lines did not all find an entry: their box,
    // and ocNotInArchive; ocDone when all did.
    TOutcomeKind ChoiceOutcome(const TNameChoice& choice);
    // Ends an unpack for want of space: `needed` bytes, `free` on the target.
    void NoteDiskFull(std::int64_t needed, std::int64_t free);

    // The readers' shared check of ArchiveFile: ocDone when it names a
    // regular file, else the outcome, its box told.
    TOutcomeKind CheckArchiveName();
    // Opens ArchiveFile with `reader` up to its first entry, `progress` as
    // the inflater's notification: FTotalSize is the file's size until the
    // archive's own total is read. A file that is no archive and a password
    // that does not pass are told and returned (ocNotAnArchive,
    // ocBadPassword; ocDone when open); anything else that fails throws.
    TOutcomeKind OpenArchive(TArchiveReader& reader, TCustomZlibStream::TNotifyEvent progress);
    // The same for a reading on the caller's thread (a listing, the content
    // into a host's stream): its only notification is the stop test.
    TOutcomeKind OpenOnCaller(TArchiveReader& reader);
    // After a reader's failure handler: the outcome of what it recorded.
    TOutcomeKind ReaderFailure();
};

}  // namespace zabalko
