// TZabalko, the archiver component: packs a list of files into one archive,
// unpacks an archive into a folder, lists an archive's entries. Packing and
// unpacking run on the component's own worker thread; their events reach the
// host on its main thread through the hand-over at the end of this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zabalko/archive_format.h"
#include "zabalko/zlib_stream.h"

namespace zabalko {

class TZabalko;
class TZabalkoThread;
struct ArchiveHeader;
enum class HeaderCheck;
enum class ReaderCheck;
namespace platform {
class TFileStream;
class TTargetDir;
class TTempFile;
}

// Outcome of a compression run (OnCompressFinish).
enum TCompressResults {
    crOK,                   // the archive was written completely
    crError,                // any other failure while writing the archive
    crNoArchive,            // ArchiveFile is empty
    crCannotCreateArchive,  // the archive file could not be created
    crNoFiles,              // FilesToCompress is empty
    crFileNotFound,         // a listed file is missing or not a regular file
    crCannotOpenFile,       // a listed file could not be opened to take its size
    crAborted,              // the run was ended by Stop
    crBusy                  // another run or a listing was active
};

// Outcome of an extraction run (OnDeCompressFinish).
enum TDeCompressResults {
    drOK,                // all entries were extracted
    drError,             // any other failure while extracting
    drNoArchive,         // ArchiveFile is empty
    drArchiveNotFound,   // ArchiveFile names no regular file
    drInvalidArchive,    // the content does not begin with the magic
    drNoExtractDir,      // ExtractDir is empty
    drCannotCreateDir,   // the target directory could not be created
    drDirNotWritable,    // no file can be created in the target directory
    drDiskFull,          // less free space than the archive's total size
    drBadPassword,       // PassWord does not pass the archive's verifier
    drCannotCreateFile,  // an entry's file could not be created, or leads out of ExtractDir
    drAborted,           // the run was ended by Stop
    drBusy               // another run or a listing was active
};

// Outcome of ReadArchiveInfo.
enum TInfoResults {
    irOK,               // the entries were listed
    irError,            // any other failure while reading the archive
    irNoArchive,        // ArchiveFile is empty
    irArchiveNotFound,  // ArchiveFile names no regular file
    irInvalidArchive,   // the content does not begin with the magic
    irBadPassword,      // PassWord does not pass the archive's verifier
    irBusy              // a run or another listing was active
};

// What lay behind the last failure (LastFailureCause).
enum TFailureCause {
    fcNone,            // the last run or listing did not fail, or was stopped
    fcFile,            // a file could not be read or written (full disk, permission, vanished file)
    fcDamagedArchive,  // the archive's data is damaged, cut short or not an archive's
    fcOther            // anything else (a handler threw, memory ran out, a file outgrew the limit)
};

// Worker priority, applied at the start of each background run: tpIdle is
// SCHED_IDLE, the others nice 10, 5, 2, 0, -2, -5, -10. A level the process
// may not take is ignored.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// FileName is the full path of the current file; FilePos its bytes done out
// of FileSize; ArchivePos the bytes done of the run out of ArchiveSize.
using TOnProgressEvent = std::function<void(TZabalko& Sender, const std::string& FileName,
                                            std::int32_t FilePos, std::int32_t FileSize,
                                            std::int32_t ArchivePos, std::int32_t ArchiveSize)>;
using TOnCompressFinish = std::function<void(TZabalko& Sender, TCompressResults Result, bool Threaded)>;
using TOnDeCompressFinish = std::function<void(TZabalko& Sender, TDeCompressResults Result, bool Threaded)>;
using TStrings = std::vector<std::string>;

// Error-box captions (translatable texts of the component).
inline constexpr std::string_view SCompressErrorCaption = "Chyba při kompresi";
inline constexpr std::string_view SDeCompressErrorCaption = "Chyba při dekompresi";

// All strings are UTF-8; paths are native ("/"-separated) paths.
//
// Threads: "main" below is the host's main thread, the one that pumps the
// hand-over (CheckSynchronize). A host sets properties only while no run is
// active, and never destroys the component from inside one of its events.
class TZabalko {
public:
    // Main thread. Creates the worker parked; fires nothing.
    TZabalko();
    // Main thread. Stops an active run and waits for the worker, pumping its
    // hand-overs meanwhile, so a run whose body had begun still delivers its
    // finish event (aborted, Threaded true) before this returns. A start
    // request the worker had not taken up is dropped without an event.
    ~TZabalko();
    TZabalko(const TZabalko&) = delete;
    TZabalko& operator=(const TZabalko&) = delete;

    // --- Properties (main thread) -------------------------------------------
    // The archive to write or read. Initially empty.
    const std::string& ArchiveFile() const { return FArchiveFile; }
    void SetArchiveFile(std::string value) { FArchiveFile = std::move(value); }
    // Level of the next compression run. Initially clDefault.
    TCompressionLevel CompressLevel() const { return FCompressLevel; }
    void SetCompressLevel(TCompressionLevel value) { FCompressLevel = value; }
    // Worker priority from the next start on. Initially tpIdle.
    TThreadPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TThreadPriority value) { FThreadPriority = value; }
    // The password: a run writes a verifier of it, the readers check it. Held
    // scrambled with kPassWordKey; reads back exactly as set. Initially empty.
    std::string PassWord() const;
    void SetPassWord(std::string_view value);
    // Target folder of an extraction; a non-empty value gains a trailing "/".
    const std::string& ExtractDir() const { return FExtractDir; }
    void SetExtractDir(std::string value);
    // Full paths of the files to pack, in order. The getter gives the owned
    // list itself; the setter copies the given lines.
    TStrings& FilesToCompress() { return FFilesToCompress; }
    const TStrings& FilesToCompress() const { return FFilesToCompress; }
    void SetFilesToCompress(const TStrings& value) { FFilesToCompress = value; }
    // While true, every failure a run detects is also shown through the
    // message presenter (SetMessagePresenter). Initially true.
    bool DisplayMessages() const { return FDisplayMessages.load(); }
    void SetDisplayMessages(bool value) { FDisplayMessages.store(value); }

    // --- Events (fired only when assigned) ----------------------------------
    // Progress of a compression / extraction run; main thread, while the
    // worker waits. An exception thrown by the handler ends the run
    // (crError / drError, or the aborted outcome after a Stop).
    const TOnProgressEvent& OnCompress() const { return FOnCompress; }
    void SetOnCompress(TOnProgressEvent handler) { FOnCompress = std::move(handler); }
    const TOnProgressEvent& OnDeCompress() const { return FOnDeCompress; }
    void SetOnDeCompress(TOnProgressEvent handler) { FOnDeCompress = std::move(handler); }
    // The outcome of a run: main thread, once per run, Threaded true; or, for
    // a busy refusal, on the caller's thread inside Compress / DeCompress,
    // Threaded telling whether a background run is active. RunKind() is 0
    // while it runs, and a new Compress from inside it is refused as busy.
    const TOnCompressFinish& OnCompressFinish() const { return FOnCompressFinish; }
    void SetOnCompressFinish(TOnCompressFinish handler) { FOnCompressFinish = std::move(handler); }
    const TOnDeCompressFinish& OnDeCompressFinish() const { return FOnDeCompressFinish; }
    void SetOnDeCompressFinish(TOnDeCompressFinish handler) { FOnDeCompressFinish = std::move(handler); }

    // --- Operations ---------------------------------------------------------
    // Main thread. Requests a background compression run and returns at once.
    // Refused with crBusy through OnCompressFinish, before returning, while a
    // run or a listing is active. Outcomes: every TCompressResults value.
    void Compress();
    // Main thread. The same for an extraction run (TDeCompressResults).
    void DeCompress();
    // Caller's thread, synchronous; fires no event. Empties `list`, then
    // fills it with the archive's entries in order. Outcomes: every
    // TInfoResults value; use `list` only after irOK. A listing holds at
    // most kMaxListedEntries entries (archive_format.h); a larger archive
    // ends with irError. Its error boxes are shown on the calling thread:
    // a host that lists from another thread than its GUI thread switches
    // DisplayMessages off first.
    TInfoResults ReadArchiveInfo(TFilesSpec& list);
    // Main thread; each returns at once. Pause holds the active background
    // run at its next progress notification; Resume lets it go on. Outside
    // a run they do nothing.
    void Pause();
    void Resume();
    // Any thread; returns at once. Ends the active run or listing at its
    // next progress notification or entry with the aborted outcome (a
    // listing: with irError); this is how a listing running on another
    // thread is stopped. Outside a run it does nothing.
    void Stop();

    // Main thread, after a finish event or after ReadArchiveInfo returned:
    // why the last run or listing ended in crError, drError or irError, and
    // a detail for people (the system's error text with the file's name, or
    // what was damaged), in English. The outcome and the box stay as they
    // are; this only adds their cause. fcNone and an empty text after any
    // other outcome.
    TFailureCause LastFailureCause() const { return FFailureCause; }
    const std::string& LastFailureText() const { return FFailureText; }

    // Any thread. 0 idle, 1 a compression body, 2 an extraction body or a listing.
    std::uint8_t RunKind() const;
    // Any thread. A pause is in force.
    bool Paused() const { return FPaused.load(); }
    // Any thread. A background run has been requested and the worker has not
    // yet released it after its finish event. A Compress from inside the
    // finish handler is refused; one after the handler has returned waits
    // the moment the worker needs for that release.
    bool Threaded() const { return FThreaded.load(); }

    // The byte every password byte is combined with while held.
    static constexpr std::uint8_t kPassWordKey = 0xA5;

private:
    friend class TZabalkoThread;

    void StartRun(bool compressing);
    void DoCompressFinish(TCompressResults result);
    void DoDeCompressFinish(TDeCompressResults result);
    void CompressProgress(TCustomZlibStream& sender);
    void DeCompressProgress(TCustomZlibStream& sender);
    TCompressResults ExecuteCompress();
    TDeCompressResults ExecuteDeCompress();
    TDeCompressResults ExtractEntries(TDecompressionStream& stream, std::int64_t fileSize,
                                      platform::TTargetDir& target, platform::TTempFile& partial);

    // The readers' shared checks (extraction and listing), with their boxes.
    ReaderCheck CheckArchiveName();
    // Opens ArchiveFile for reading (throws when it cannot); FTotalSize
    // becomes the file's size until the archive's own total is read.
    std::unique_ptr<platform::TFileStream> OpenArchiveForReading(std::int64_t& fileSize);
    HeaderCheck ReadHeader(TStream& stream, std::int64_t fileSize, ArchiveHeader& header);
    bool ClaimRun(std::uint8_t kind);  // the atomic busy test, claim and clear of FCancelled
    // Records the cause of the exception in flight (call from a catch block).
    void NoteFailure(bool readingArchive);
    void ReleaseRun();                 // FRunKind back to 0
    bool Cancelled() const;
    void ControlStep();                // hold while paused, throw when stopped
    bool OnWorker() const;
    void ShowError(std::string_view caption, const std::string& text);
    void ReportProgress(const TOnProgressEvent& handler, std::int64_t filePos,
                        std::int64_t archivePos);

    // Run data: written and read only by the thread performing the run.
    std::string FCurrentFile;
    // Positions are 64-bit: a header's bytes come on top of a total that may
    // reach the 2 GiB limit.
    std::int64_t FFileSize = 0;
    std::int64_t FDonePos = 0;
    std::int64_t FTotalSize = 0;
    std::int64_t FEntryHeaderSize = 0;
    std::int64_t FHeaderSize = 0;
    TCustomZlibStream::TNotifyEvent FCompressHook;
    TCustomZlibStream::TNotifyEvent FDeCompressHook;
    TCompressionStream* FCompressStream = nullptr;
    TDecompressionStream* FDecompressStream = nullptr;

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

    std::unique_ptr<TZabalkoThread> FThread;  // owned; created and joined by the main thread

    // Properties: written by the main thread while no run is active.
    std::string FArchiveFile;
    TCompressionLevel FCompressLevel = clDefault;
    std::string FPassWord;  // scrambled
    std::string FExtractDir;
    TStrings FFilesToCompress;
    std::atomic<bool> FDisplayMessages{true};
    TOnProgressEvent FOnCompress;
    TOnProgressEvent FOnDeCompress;
    TOnCompressFinish FOnCompressFinish;
    TOnDeCompressFinish FOnDeCompressFinish;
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
};

// --- Hand-over to the main thread ----------------------------------------------
// A background run hands every event and error box to the main thread and
// waits until it has been carried out. The host runs pending hand-overs with
// CheckSynchronize from its main thread: from its event loop (after the wake
// hook has asked for it) or, with no event loop, in a loop of its own.

// Any thread; set it before the first run. Called on the worker each time a
// hand-over is posted: a GUI host queues a call to CheckSynchronize into its
// event loop. It must not block.
void SetWakeMainThread(std::function<void()> hook);
// Main thread. Runs every pending hand-over; with timeoutMs > 0 first waits
// up to that long for one (or for a run's end). True when something ran.
bool CheckSynchronize(int timeoutMs = 0);

// --- Error boxes ------------------------------------------------------------------
// Shows one error (caption, text) modally; returns when the user has closed
// it. Called on the main thread. The default writes "caption: text" to
// standard error. Returns the presenter it replaces.
using TMessagePresenter = std::function<void(const std::string& caption, const std::string& text)>;
TMessagePresenter SetMessagePresenter(TMessagePresenter presenter);

// Time helpers for hosts: an OLE date (days since 30 Dec 1899, local time)
// from / to seconds since the Unix epoch.
double UnixTimeToOleDate(std::int64_t unixSeconds);
bool OleDateToUnixTime(double ole, std::int64_t& unixSeconds);

}  // namespace zabalko
