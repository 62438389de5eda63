// What a run sees of its component: the properties it runs with, its own
// run data, the events and the placement, and the few things it asks of the
// component (the control step, catching up, the cancelled bit, a box). The
// run bodies (compress, extract, test, list) are its members, one file
// each; the component (core/) derives from it and answers those asks, so
// that no run reaches the claim, the worker or the locks.
#pragma once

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
#include "zabalko/zabalko.h"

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
    // The calling thread is this component's worker.
    virtual bool OnWorker() const = 0;

    // --- The bodies: each returns its job's outcome ---------------------------
    int ExecuteCompress();
    int ExecuteDeCompress();
    int ExecuteTest();
    // The listing after its claim: on the caller's thread.
    TInfoResults ListEntries(TFilesSpec& list);
    // The chosen entries' content into `destination`, after its claim: on
    // the caller's thread.
    TDeCompressResults ReadEntriesTo(TStream& destination);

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
    // Clears the last failure, at a run's claim.
    void ClearFailure();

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

    // The last failure's cause: written by the thread performing the run
    // before the finish hand-over, read on the main thread after it.
    TFailureCause FFailureCause = fcNone;
    std::string FFailureText;
    int FFailureError = 0;  // errno behind fcFile
    int FFailureCode = 0;   // zlib's or ISA-L's return code behind a compressed stream's failure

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
    TDeCompressResults ExtractEntries(TArchiveReader& reader, platform::TTargetDir& target,
                                      std::span<platform::TTempFile> partials,
                                      std::optional<TCommitQueue>& commits);
    TTestResults TestEntries(TArchiveReader& reader);
    // The bytes of the entries that FilesToExtract and FilesToExclude take,
    // read from a second opening of the archive, with every check of a
    // whole reading.
    std::int64_t ChosenBytes();
    // Reads an entry's content past, unwritten.
    void ReadPast();
    // Ends a run whose choosing lines did not all find an entry: their box,
    // and drNotInArchive; drOK when all did.
    TDeCompressResults ChoiceOutcome(const TNameChoice& choice);

    // The readers' shared checks (extraction, test and listing), with their
    // boxes under `caption`.
    ReaderCheck CheckArchiveName(std::string_view caption);
    // Opens ArchiveFile with `reader` up to its first entry, `progress` as
    // the inflater's notification: FTotalSize is the file's size until the
    // archive's own total is read. A file that is no archive and a password
    // that does not pass are shown under `caption` and returned; anything
    // else that fails throws.
    HeaderCheck OpenArchive(TArchiveReader& reader, std::string_view caption,
                            TCustomZlibStream::TNotifyEvent progress);
    // The same for a reading on the caller's thread (a listing, the content
    // into a host's stream): its only notification is the stop test.
    HeaderCheck OpenOnCaller(TArchiveReader& reader, std::string_view caption);
};

}  // namespace zabalko
