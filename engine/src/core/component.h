// TZabalkoImpl: the component's state and its runs, behind TZabalko's public
// surface. Every job the component does (pack, unpack, test, list) is one row
// of the table of jobs below: a new job is one row and one run file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "platform/platform.h"
#include "core/run_support.h"
#include "zabalko/zabalko.h"

namespace zabalko {

class TZabalkoThread;

// The archive open for reading: its file and the inflater over it. It
// lives across a reader's failure handler, which can then say where in the
// archive the failure was found; Close releases the inflater, then the file.
struct TArchiveSource {
    std::unique_ptr<platform::TFileStream> File;
    std::unique_ptr<TDecompressionStream> Stream;
    std::int64_t FileSize = 0;
    ~TArchiveSource() { Close(); }
    void Close()
    {
        Stream.reset();
        File.reset();
    }
};

// The operations; each has its row in TZabalkoImpl::Row.
enum class TJob : std::uint8_t { Compress, DeCompress, Test, List };

class TZabalkoImpl {
public:
    explicit TZabalkoImpl(TZabalko& owner);
    ~TZabalkoImpl();
    TZabalkoImpl(const TZabalkoImpl&) = delete;
    TZabalkoImpl& operator=(const TZabalkoImpl&) = delete;

    // Main thread, from the component's destructor: stops an active run and
    // waits for the worker, pumping its hand-overs meanwhile.
    void Shutdown();

    // One row per job. Outcomes travel as int between the rows' functions;
    // each row's own enumeration gives them their meaning.
    struct TJobRow {
        std::uint8_t RunKind;         // what RunKind() shows while it runs
        std::string_view Caption;     // its error boxes' caption
        const char* BusyText;         // the box of a refused start
        int BusyOutcome;              // the outcome of a refused start
        int (TZabalkoImpl::*Execute)();                // the body (none for the listing)
        void (TZabalkoImpl::*Finish)(int outcome);     // fires the finish event
    };
    static const TJobRow& Row(TJob job);

    // Main thread: requests a background run of `job`; a refusal fires its
    // finish event at once.
    void StartRun(TJob job);
    // On the worker: claims the component for `job`, runs its body and
    // releases the claim; a claim that fails gives the busy outcome.
    int RunJob(TJob job);
    // Fires the finish event of `job` (main thread).
    void Finish(TJob job, int outcome);

    // Claims the component for `job`: the atomic busy test, claim and
    // clearing of the cancelled bit. Every claim is released by ReleaseRun.
    bool ClaimRun(TJob job);
    void ReleaseRun();  // FRunKind back to 0
    std::uint8_t RunKind() const { return static_cast<std::uint8_t>(FRunState.load() & 0xFF); }
    bool Cancelled() const { return (FRunState.load() & kCancelledBit) != 0; }

    void Pause();
    void Resume();
    void Stop();
    // A control point: holds while paused, throws when stopped or when a
    // handler's event ended the run.
    void ControlStep();
    // Brings the run to where it would be if the worker had waited for each
    // event: waits for the main thread to deliver them, puts the pending
    // file in place unless the run ended before its event, then throws what
    // ended the run, holds while paused and throws when stopped. Called
    // before anything that cannot be undone.
    void Checkpoint();
    // The same without the control point: every event delivered, the
    // pending file settled, and what ended the run thrown. Before a box, an
    // archive put in place, or an outcome.
    void CatchUp();
    // A file whose completion event was just posted: it is put in place
    // once that event has been delivered, unless the run ended before it.
    // At most kPendingFiles wait; the oldest is settled to make room.
    void SetPending(platform::TTempFile& file, std::int64_t entry);
    void SettleOldest();
    // Puts the oldest pending file in place, or sends it to FCommits; when
    // putting it in place here fails, the run ends there: the later files
    // and the folders made after its event go.
    void CommitOldest();
    struct TMadeFolder;
    // The run ends here: the pending files are dropped, and the made
    // folders that `madeAfterTheEnd` accepts (the latest first) removed.
    void EndPlacing(const std::function<bool(const TMadeFolder&)>& madeAfterTheEnd);
    static bool MadeAfter(const TEventPipe::TPosition& made, const TEventPipe::TPosition& event);
    // Puts in place, oldest first, the pending files whose events up to
    // number `delivered` have been delivered, and stops at the first that
    // the run ended before.
    void CommitPending(std::uint64_t delivered);
    bool IsPending(int dirFd, const std::string& name);
    // Queues the complete file of entry `entry` (at `path`) to be put in
    // place by FCommits.
    void QueueCommit(platform::TTempFile& file, std::int64_t entry, const std::string& path);
    // Forgets the oldest made folders that stay whatever comes: every entry
    // before theirs is in place, and (with a handler) they were made before
    // the event `at` of a file that went in place or to FCommits.
    void KeepMadeFolders(const TEventPipe::TPosition* at);
    // Waits for FCommits; when a file failed, the run ends there: the
    // current file becomes that one, and the folders made for later
    // entries are removed again. Throws nothing; CatchUp throws the failure.
    void DrainCommits();
    // A folder of the target made for entry `entry` while events or files
    // were on their way: removed again (when still empty) if the run ended
    // before it.
    void NoteMadeFolder(const std::string& rel, std::int64_t entry);
    // Waits for every event posted and for FCommits, puts the pending files
    // in place up to where the run ended and drops the rest, and removes the
    // folders made past that point. Throws only when putting a file in place
    // here fails.
    void Settle();
    // Fewer than the window: the main thread, woken when half the window
    // waits, has delivered the oldest one's event by the time it settles.
    static constexpr std::size_t kPendingFiles = TEventPipe::kEventsAhead * 3 / 4;
    // Complete files that may be on their way at once, pending or queued for
    // the thread that puts them in place.
    static constexpr std::size_t kQueuedFiles = 64;
    static_assert(kQueuedFiles >= kPendingFiles + 8, "room in the queue beside the pending files");
    // A queued file up to this size is written by that thread too.
    static constexpr std::int64_t kQueuedContent = 64 * 1024;
    bool OnWorker() const;

    std::string PassWord() const;
    void SetPassWord(std::string_view value);

    // The bodies: each returns its job's outcome.
    int ExecuteCompress();
    int ExecuteDeCompress();
    int ExecuteTest();
    TInfoResults ReadArchiveInfo(TFilesSpec& list);

    // Records the cause of the exception in flight (call from a catch
    // block); a reader passes its archive, so that damage is told with its
    // place.
    void NoteFailure(bool readingArchive, const TArchiveSource* source = nullptr);
    void ShowError(std::string_view caption, const std::string& text);
    void ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos,
                        std::int64_t archivePos);

    TZabalko& FOwner;

    // Run data: written and read only by the thread performing the run.
    std::string FCurrentFile;
    // Positions are 64-bit: a header's bytes come on top of a total that may
    // reach the 2 GiB limit.
    std::int64_t FFileSize = 0;
    std::int64_t FDonePos = 0;
    std::int64_t FTotalSize = 0;
    std::int64_t FEntryHeaderSize = 0;
    std::int64_t FHeaderSize = 0;

    // FRunKind (low byte) and FCancelled (kCancelledBit) share one atomic
    // word, so that a run's claim and its clearing of FCancelled are one
    // compare-and-swap and a Stop can never fall between them.
    // Writers: the claiming thread (claim, release), Stop (cancelled bit).
    static constexpr std::uint16_t kCancelledBit = 0x100;
    std::atomic<std::uint16_t> FRunState{0};

    // The last failure's cause: written by the thread performing the run
    // before the finish hand-over, read on the main thread after it.
    TFailureCause FFailureCause = fcNone;
    std::string FFailureText;
    int FFailureError = 0;  // errno behind fcFile
    int FFailureCode = 0;   // zlib's or ISA-L's return code behind a compressed stream's failure

    // The progress events on their way to the main thread; shared with the
    // deliveries queued there, which may outlive the component.
    std::shared_ptr<TEventPipe> FEvents;
    // Run data: the pending files (each with where its completion event was
    // posted, its entry and its path), oldest first; the folders made while
    // files or events were on their way, with where and for which entry; the
    // target.
    struct TPendingFile {
        platform::TTempFile* File;
        TEventPipe::TPosition At;
        std::int64_t Entry;
        std::string Path;
    };
    struct TMadeFolder {
        std::string Rel;
        TEventPipe::TPosition At;
        std::int64_t Entry;
    };
    std::deque<TPendingFile> FPending;
    std::vector<TMadeFolder> FMadeFolders;
    platform::TTargetDir* FTarget = nullptr;
    std::span<platform::TTempFile> FPartials;  // every file of the run, committed or not
    // Run data: the thread that puts extracted files in place, the files
    // it still holds (entry, folder, name), and the first file that failed.
    TCommitQueue* FCommits = nullptr;
    std::deque<std::tuple<std::int64_t, int, std::string>> FQueued;
    std::exception_ptr FCommitFailure;

    std::unique_ptr<TZabalkoThread> FThread;  // owned; created and joined by the main thread

    // Properties: written by the main thread while no run is active.
    std::string FArchiveFile;
    TCompressionLevel FCompressLevel = clDefault;
    int FThreads = 0;
    std::string FPassWord;  // scrambled with kPassWordKey
    std::string FExtractDir;
    TStrings FFilesToCompress;
    std::atomic<bool> FDisplayMessages{true};
    TOnProgressEvent FOnCompress;
    TOnProgressEvent FOnDeCompress;
    TOnProgressEvent FOnTest;
    TOnCompressFinish FOnCompressFinish;
    TOnDeCompressFinish FOnDeCompressFinish;
    TOnTestFinish FOnTestFinish;
    TThreadPriority FThreadPriority = tpIdle;

    std::atomic<bool> FThreaded{false};  // set by StartRun (main), cleared by the worker
    // Set on the main thread once a run's finish event has been delivered;
    // cleared by the worker right after it has cleared FThreaded. While it is
    // set, a start waits for that release rather than being refused.
    std::atomic<bool> FReported{false};
    std::atomic<bool> FPaused{false};    // set by Pause, cleared by Resume, Stop and the worker
    // Guards the changes of FPaused and FThreaded against each other and
    // carries the wake-up of a held worker; never held while waiting.
    mutable std::mutex FControlMutex;
    std::condition_variable FControlCv;

    // The byte every password byte is combined with while held, so that the
    // password does not sit in memory as typed.
    static constexpr std::uint8_t kPassWordKey = 0xA5;

private:
    void FinishCompress(int outcome);
    void FinishDeCompress(int outcome);
    void FinishTest(int outcome);

    void CompressProgress(std::int64_t position);
    void ReaderProgress(const TOnProgressEvent& handler, TCustomZlibStream& sender);
    TDeCompressResults ExtractEntries(TDecompressionStream& stream, std::int64_t fileSize,
                                      platform::TTargetDir& target, std::span<platform::TTempFile> partials,
                                      std::optional<TCommitQueue>& commits);
    TTestResults TestEntries(TDecompressionStream& stream, std::int64_t fileSize);

    // The readers' shared checks (extraction, test and listing), with their
    // boxes under `caption`.
    ReaderCheck CheckArchiveName(std::string_view caption);
    // Opens ArchiveFile for reading into `source` with `progress` as the
    // inflater's notification (throws when it cannot); FTotalSize becomes
    // the file's size until the archive's own total is read.
    void OpenArchiveForReading(TArchiveSource& source, TCustomZlibStream::TNotifyEvent progress);
    HeaderCheck ReadHeader(TStream& stream, std::int64_t fileSize, ArchiveHeader& header,
                           std::string_view caption);
};

}  // namespace zabalko
