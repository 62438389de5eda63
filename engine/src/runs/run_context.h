// A run as an object: made when the component is claimed for a job, with a
// snapshot of the properties it runs with (TRunSettings) and the narrow
// control interface of its component (TRunControl); it holds its own run
// data, the placement of its files and its outcome's record, and is kept
// after its end until the next claim, so that the host reads its results.
// The bodies (compress, extract, test, list) are its members, one file
// each; no run reaches the claim, the worker or the locks.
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
#include <unordered_map>
#include <string_view>

#include "codec/chunk_deflate.h"
#include "codec/sealed_stream.h"
#include "format/archive_format.h"
#include "format/appendable.h"
#include "format/archive_reader.h"
#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "platform/platform.h"
#include "runs/placement.h"
#include "runs/run_control.h"
#include "runs/run_settings.h"
#include "runs/run_support.h"
#include "zabalko/name_patterns.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

class TRun {
public:
    // `settings` is the run's own snapshot; `caption` its job's boxes'.
    TRun(TRunControl& control, std::shared_ptr<const TRunSettings> settings, std::shared_ptr<TEventPipe> events,
         std::atomic<bool>& paused, std::string_view caption);
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // --- The bodies: each returns its outcome's kind ---------------------------
    TOutcomeKind ExecuteCompress();
    TOutcomeKind ExecuteDeCompress();
    TOutcomeKind ExecuteTest();
    // Changes an existing archive: adds FilesToCompress, deletes what
    // FilesToDelete chooses, renames by Renames.
    TOutcomeKind ExecuteUpdate();
    // The listing after its claim: on the caller's thread, or on the worker.
    TOutcomeKind ListEntries(TFilesSpec& list);
    // The listing as a background run, into Listed().
    TOutcomeKind ExecuteList() { return ListEntries(FListed); }
    TFilesSpec& Listed() { return FListed; }
    // The chosen entries' content into `destination`, after its claim: on
    // the caller's thread.
    TOutcomeKind ReadEntriesTo(TStream& destination);
    // Completes the record of a body's outcome: its kind, and for every kind
    // but ocDone the detail that names what failed, where the body left it
    // empty. Returns the kind.
    TOutcomeKind Conclude(TOutcomeKind kind);

    // --- What the component reads --------------------------------------------
    // Its results: written by the thread performing the run before its
    // outcome, read on the main thread after it (or after the synchronous
    // call returned).
    const TOutcome& Outcome() const { return FOutcome; }
    const TStrings& NotFound() const { return FNotFound; }
    const TStrings& Kept() const { return FKept; }
    // The lines of FilesToCompress left out because they are the archive.
    const TStrings& LeftOut() const { return FLeftOut; }
    // The entries done and in all, for a synchronous listing's handler.
    TEntryProgress Entries() const { return FEntries; }
    // Where its files go in place: the component's control step and
    // catching up settle them.
    TPlacement& Placement() { return FPlacement; }

private:
    // --- What a run asks of its component -------------------------------------
    void ControlStep() { FControl.ControlStep(); }
    void CatchUp() { FControl.CatchUp(); }
    bool Cancelled() const { return FControl.Cancelled(); }
    void ShowError(std::string_view caption, const std::string& text) { FControl.ShowError(caption, text); }
    bool OnWorker() const { return FControl.OnWorker(); }
    // The message of the run's outcome: noted in the record, and shown
    // under the job's caption.
    void Tell(TMessageId message, const std::string& subject = {});
    std::string PassWord() const { return FSettings->PassWord(); }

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
    const std::vector<std::int32_t>& FEntriesToExtract = FSettings->EntriesToExtract;
    const bool FKeepExisting = FSettings->KeepExisting;
    const bool FStoreUnixFacts = FSettings->StoreUnixFacts;
    const bool FFollowLinks = FSettings->FollowLinks;
    const TOnProgressEvent& FOnCompress = FSettings->OnCompress;
    const TOnProgressEvent& FOnDeCompress = FSettings->OnDeCompress;
    const TOnProgressEvent& FOnTest = FSettings->OnTest;
    // What FilesToExtract, FilesToExclude and EntriesToExtract choose.
    TNameChoice Choice() const;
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
    std::int64_t FEntryHeaderSize = 0;
    std::int64_t FHeaderSize = 0;
    // After a pack's last entry: what is written belongs to no entry, and
    // its notifications show the end of the last one.
    bool FWritingTail = false;
    // Between the chosen entries, the extraction reads past the others:
    // its events then name no file.
    bool FReadingPast = false;
    // What the last extraction did not do: the lines of FilesToExtract that
    // chose nothing, and the existing files it kept. Written by the thread
    // performing the run before its outcome, read on the main thread after.
    TStrings FNotFound;
    TStrings FKept;
    // An unpack read without a catalogue: the files that replace existing
    // ones, under hidden names until the stream's checksum has passed, and
    // the files it made before (named when the archive turns out damaged).
    struct THeld {
        std::string Folder;  // below the target, with its "/"
        std::string Name;
        std::string Hidden;
    };
    std::vector<THeld> FHeld;
    std::vector<std::string> FMade;
    std::int64_t FMadeCount = 0;
    // What the last pack left out: the archive itself, found among its files.
    TStrings FLeftOut;
    // What a listing on the worker read, handed to the host in its finish
    // event.
    TFilesSpec FListed;

    // The run's outcome: written by the thread performing the run before
    // the finish hand-over, read on the main thread after it.
    TOutcome FOutcome;
    // The caption of the job's boxes.
    const std::string_view FCaption;

    // The progress events on their way to the main thread; the component's,
    // shared with the deliveries queued there, which may outlive it.
    std::shared_ptr<TEventPipe> FEvents;
    // Run data: where the extracted files go in place, and when.
    TPlacement FPlacement;

    void CompressProgress(std::int64_t position);
    // What a pack's pre-pass found of FilesToCompress: the lines packed as
    // entries with their stored names, the folders and links, the total.
    struct TPackPlan {
        std::vector<std::size_t> EntryLines;
        std::vector<TStoredName> Names;
        std::vector<EntryHeader> Facts;
        std::vector<std::int64_t> Sizes;  // of each entry's file, as measured
        std::int64_t Total = 0;
    };
    TOutcomeKind MeasureFiles(TPackPlan& plan);
    // Where MeasureFiles and PackFile open the files to pack when links are
    // not followed: below the folder their names are stored from.
    std::unique_ptr<platform::TSourceTree> FSources;
    // Opens a file to pack, as the settings say; `wayBroken` as
    // TSourceTree::Open gives it.
    std::unique_ptr<platform::TFileStream> OpenSource(const std::string& line, platform::TFileFacts& facts,
                                                      bool& wayBroken);
    // `archive` made beside ArchiveFile, or the failure told.
    TOutcomeKind CreateArchiveFile(platform::TTempFile& archive);
    // After a writing run's failure (recorded by NoteFailure): the archive
    // being written deleted, then the outcome, its box told unless stopped.
    TOutcomeKind WriteFailed(platform::TTempFile& archive, TMessageId message);
    // One file as the next entry, with its control points and events.
    // An appendable archive's entries go through its `catalogue`.
    void PackFile(TChunkDeflater& stream, TCatalogueWriter* catalogue, const std::string& line,
                  const TStoredName& name);
    // The end of an entry written: its event, and the positions on.
    void EntryDone();
    // Ends a stream that is not appendable: the facts, the checksum.
    void FinishSealed(TChunkDeflater& stream, const std::vector<EntryHeader>& facts);
    // The update's two ways: the new files after the old entries' bytes as
    // they are, or the archive written again from the first entry that
    // changes.
    struct TUpdatePlan;
    TOutcomeKind AppendFiles(const TPackPlan& adds, const struct TAppendableArchive& old);
    TOutcomeKind RewriteArchive(const TPackPlan& adds);
    void ReaderProgress(const TOnProgressEvent& handler, TStream& sender);
    TOutcomeKind ExtractEntries(TArchiveReader& reader, platform::TTargetDir& target,
                                std::span<platform::TTempFile> partials, std::optional<TCommitQueue>& commits);
    // Makes the folders and links of the record after the entries, once
    // every file is in place, and gathers the folders' stored modes and
    // times in `folders`. ocDone, or the failure of one that cannot be made.
    // A folder's stored mode and time, by the folder.
    struct TFolderFacts {
        std::uint32_t Mode;
        double Time;
    };
    using TStoredFolders = std::unordered_map<platform::TTargetDir::TFolderId, TFolderFacts>;
    TOutcomeKind ExtractFacts(TArchiveReader& reader, platform::TTargetDir& target, TNameChoice& choice,
                              TStoredFolders& folders);
    // The held files take their names; false, with the failure told, when
    // one cannot. DropHeld removes them (those of `name` in `folder` alone,
    // when given).
    bool PlaceHeld(platform::TTargetDir& target);
    void DropHeld(platform::TTargetDir& target, const std::string* folder = nullptr, const std::string* name = nullptr);
    // The folders the run made get their modes, once every file is in place.
    static void SettleFolders(platform::TTargetDir& target, const TStoredFolders& folders);
    TOutcomeKind TestEntries(TArchiveReader& reader);
    // The bytes of the entries that FilesToExtract and FilesToExclude take,
    // read from a second opening of the archive, with every check of a
    // whole reading.
    // The catalogue of the archive being unpacked (`unpacking`) says them
    // when it has one.
    std::int64_t ChosenBytes(const TArchiveReader& unpacking);
    // Reads an entry's content past, unwritten.
    void ReadPast();
    // Ends a run whose choosing lines did not all find an entry: their box,
    // and ocNotInArchive; ocDone when all did.
    TOutcomeKind ChoiceOutcome(const TNameChoice& choice);
    // The same for the lines in FNotFound.
    TOutcomeKind NotFoundOutcome();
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
    TOutcomeKind OpenArchive(TArchiveReader& reader, TContentStream::TNotify progress);
    // The same for a reading on the caller's thread (a listing, the content
    // into a host's stream): its only notification is the stop test.
    TOutcomeKind OpenOnCaller(TArchiveReader& reader);
    // The same for a reading on the worker that tells no progress: its
    // notification is a control point.
    TOutcomeKind OpenOnWorker(TArchiveReader& reader);
    // After a reader's failure handler: the outcome of what it recorded.
    TOutcomeKind ReaderFailure();
};

}  // namespace zabalko
