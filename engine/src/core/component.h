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

#include "codec/sealed_stream.h"
#include "handover/commit_queue.h"
#include "handover/event_pipe.h"
#include "runs/placement.h"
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
    std::unique_ptr<TOpeningStream> Opened;  // an encrypted archive's frames, opened
    std::unique_ptr<TDecompressionStream> Stream;
    std::int64_t FileSize = 0;
    ~TArchiveSource() { Close(); }
    void Close()
    {
        Stream.reset();
        Opened.reset();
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

    // Main thread: requests a background run of `job`; a refusal fires its
    // finish event at once.
    void StartRun(TJob job);
    // On the worker: claims the component for `job`, runs its body and
    // releases the claim; a claim that fails gives the busy outcome.
    int RunJob(TJob job);
    // Fires the finish event of `job` (main thread).
    void Finish(TJob job, int outcome);
    // Main thread, once the finish event has been delivered (even when its
    // handler threw): the run is over for the host.
    void MarkReported() { FReported.store(true); }
    // On the worker, after the finish event: the component is free for the
    // next start. Wakes a start that waits for this release, and hosts that
    // wait for the component to become idle.
    void ReleaseWorker();

    std::uint8_t RunKind() const { return static_cast<std::uint8_t>(FRunState.load() & 0xFF); }

    void Pause();
    void Resume();
    void Stop();

    std::string PassWord() const;
    void SetPassWord(std::string_view value);
    TInfoResults ReadArchiveInfo(TFilesSpec& list);

    // The byte every password byte is combined with while held, so that the
    // password does not sit in memory as typed.
    static constexpr std::uint8_t kPassWordKey = 0xA5;

private:
    // The public surface reads and writes the properties and the failure
    // detail, and nothing else.
    friend class TZabalko;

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

    // Claims the component for `job`: the atomic busy test, claim and
    // clearing of the cancelled bit. Every claim is released by ReleaseRun.
    bool ClaimRun(TJob job);
    void ReleaseRun();  // FRunKind back to 0
    bool Cancelled() const { return (FRunState.load() & kCancelledBit) != 0; }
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
    bool OnWorker() const;

    // The bodies: each returns its job's outcome.
    int ExecuteCompress();
    int ExecuteDeCompress();
    int ExecuteTest();

    // Records the cause of the exception in flight (call from a catch
    // block); a reader passes its archive, so that damage is told with its
    // place.
    void NoteFailure(bool readingArchive, const TArchiveSource* source = nullptr);
    // Records a file that could not be opened or created, before its box:
    // `path` with the system's reason `error` (errno).
    void NoteFileFailure(const std::string& path, int error);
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
    // Run data: where the extracted files go in place, and when.
    TPlacement FPlacement;

    std::unique_ptr<TZabalkoThread> FThread;  // owned; created and joined by the main thread

    // Properties: written by the main thread while no run is active.
    std::string FArchiveFile;
    TCompressionLevel FCompressLevel = clDefault;
    int FThreads = 0;
    std::string FPassWord;  // scrambled with kPassWordKey
    bool FEncrypt = false;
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
    // What opening the archive found before reading it: a file that no
    // zlib stream starts like (InvalidArchive), an encrypted archive whose
    // password does not match (BadPassword), or Ok. ReadHeader tells it.
    HeaderCheck FOpenGate = HeaderCheck::Ok;
    HeaderCheck ReadHeader(TStream& stream, std::int64_t fileSize, ArchiveHeader& header,
                           std::string_view caption);
};

}  // namespace zabalko
