// TZabalko, the archiver component: packs a list of files into one archive,
// unpacks an archive into a folder, tests an archive's integrity, lists an
// archive's entries. Packing, unpacking and testing run on the component's
// own worker thread; their events reach the host on its main thread through
// the hand-over at the end of this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zabalko/name_patterns.h"
#include "zabalko/zlib_stream.h"

namespace zabalko {

class TZabalko;
class TZabalkoImpl;

// Attribute bits of an entry (TFileSpec::Attr) as stored.
inline constexpr std::int32_t faReadOnly = 0x01;
inline constexpr std::int32_t faHidden = 0x02;
inline constexpr std::int32_t faSysFile = 0x04;
inline constexpr std::int32_t faArchive = 0x20;

// A listing holds at most this many entries, and their names at most
// kMaxListedNameBytes in all (about 200 MiB together, whatever the archive
// says); beyond either it ends with irError. A compression run refuses to
// write more entries than a listing accepts.
inline constexpr std::int32_t kMaxListedEntries = 1'000'000;
inline constexpr std::int64_t kMaxListedNameBytes = std::int64_t{64} << 20;

// One archive entry as a listing reports it. The strings are UTF-8 renderings
// of the stored Windows-1250 name and keep its "\" separators.
struct TFileSpec {
    std::string FullName;  // the stored name
    std::string Path;      // FullName up to and including its last "\" or ":"
    std::string Name;      // the rest, less Ext
    std::string Ext;       // from the last "." of the rest, when it has one
    std::int64_t Size = 0;  // 2 GiB and more in an archive that needs it
    std::int32_t Attr = 0;
    double Time = 0.0;     // OLE date, local time; 0.0 when not available
};
using TFilesSpec = std::vector<TFileSpec>;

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
    crBusy,                 // another run or a listing was active
    crOutsideBaseDir        // a listed file does not lie below BaseDir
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
    drBusy,              // another run or a listing was active
    drNotInArchive       // the chosen entries were extracted, but a line of FilesToExtract
                         // chose none (NotFoundInArchive names them)
};

// Outcome of an integrity test (OnTestFinish).
enum TTestResults {
    trOK,                // the whole archive was read to its end and its checksum matches
    trError,             // any other failure, such as a read error of the archive file
    trNoArchive,         // ArchiveFile is empty
    trArchiveNotFound,   // ArchiveFile names no regular file
    trInvalidArchive,    // the content does not begin with the magic
    trBadPassword,       // PassWord does not pass the archive's verifier
    trDamagedArchive,    // an entry, the compressed data or its checksum is damaged, the archive
                         // is cut short, or data follows its end
    trAborted,           // the run was ended by Stop
    trBusy               // another run or a listing was active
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
// of FileSize; ArchivePos the bytes done of the run out of ArchiveSize. The
// figures are 64-bit, for archives of 2 GiB and more; a handler written for
// int32 figures still compiles and sees the same values for smaller runs.
// How many entries of a run are done and how many it has in all (the files
// of a pack, the entries of an archive, those read past included).
struct TEntryProgress {
    std::int64_t Done = 0;
    std::int64_t Count = 0;
};

using TOnProgressEvent = std::function<void(TZabalko& Sender, const std::string& FileName,
                                            std::int64_t FilePos, std::int64_t FileSize,
                                            std::int64_t ArchivePos, std::int64_t ArchiveSize)>;
using TOnCompressFinish = std::function<void(TZabalko& Sender, TCompressResults Result, bool Threaded)>;
using TOnDeCompressFinish = std::function<void(TZabalko& Sender, TDeCompressResults Result, bool Threaded)>;
using TOnTestFinish = std::function<void(TZabalko& Sender, TTestResults Result, bool Threaded)>;
using TStrings = std::vector<std::string>;

// Error-box captions (translatable texts of the component).
inline constexpr std::string_view SCompressErrorCaption = "Chyba při kompresi";
inline constexpr std::string_view SDeCompressErrorCaption = "Chyba při dekompresi";
inline constexpr std::string_view STestErrorCaption = "Chyba při testu archívu";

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
    const std::string& ArchiveFile() const;
    void SetArchiveFile(std::string value);
    // Level of the next compression run. Initially clDefault.
    TCompressionLevel CompressLevel() const;
    void SetCompressLevel(TCompressionLevel value);
    // Threads that a run may use: 0 (the default) is one per core. A
    // packing run compresses on that many threads, and an unpack puts the
    // finished files in place on a thread of its own when it may use more
    // than one; 1 keeps every run on the worker alone. The archive's bytes
    // and what a run leaves are the same whatever the value; only the time
    // changes.
    int Threads() const;
    void SetThreads(int value);
    // Worker priority from the next start on. Initially tpIdle.
    TThreadPriority ThreadPriority() const;
    void SetThreadPriority(TThreadPriority value);
    // The password: a run writes a verifier of it, the readers check it. Held
    // scrambled in memory; reads back exactly as set. Initially empty.
    // It is no encryption: it only makes this component refuse to read the
    // archive without it. The names and content are a plain zlib stream
    // that any zlib tool reads.
    std::string PassWord() const;
    void SetPassWord(std::string_view value);
    // When true, a compression run encrypts the whole archive with the
    // password (which it then needs): names, sizes, times and content are
    // sealed (XChaCha20-Poly1305, the key from Argon2id), and nothing of
    // them can be read or changed unnoticed without the password. When false
    // (the default), the classic archive is written. Every reader opens both.
    bool Encrypt() const;
    void SetEncrypt(bool value);
    // Target folder of an extraction; a non-empty value gains a trailing "/".
    const std::string& ExtractDir() const;
    void SetExtractDir(std::string value);
    // Full paths of the files to pack, in order. The getter gives the owned
    // list itself; the setter copies the given lines.
    TStrings& FilesToCompress();
    const TStrings& FilesToCompress() const;
    void SetFilesToCompress(const TStrings& value);
    // The folder that the stored names of a compression run are relative
    // to; a non-empty value gains a trailing "/". Empty (the default): the
    // folder the listed files have in common. A listed file that does not
    // begin with it, compared as written, is refused before anything is
    // written (crOutsideBaseDir).
    const std::string& BaseDir() const;
    void SetBaseDir(std::string value);
    // What an extraction or DeCompressToStream takes from the archive: each
    // line a stored name ("\" or "/" separated), a folder (everything
    // below it), or a wildcard pattern (see TNameChoice in name_patterns.h).
    // Empty (the default): every entry. The entries not taken are read past
    // and checked as a whole extraction checks them; the free-space check
    // counts the taken ones only. Lines that take no entry do not stop the
    // others: the run ends with drNotInArchive after the rest.
    TStrings& FilesToExtract();
    const TStrings& FilesToExtract() const;
    void SetFilesToExtract(const TStrings& value);
    // Patterns that leave entries out of an extraction, at any folder of
    // their names ("*.o", "CVS"). Initially empty.
    TStrings& FilesToExclude();
    const TStrings& FilesToExclude() const;
    void SetFilesToExclude(const TStrings& value);
    // Entries chosen by their place in the archive (0 for the first, in the
    // order a listing gives them), beside the lines of FilesToExtract: a
    // host that lists an archive and lets its user pick entries takes
    // exactly those, whatever their names (two entries of one name, "\",
    // "."). FilesToExclude applies to them too. A place that the archive
    // does not have ends the run with drNotInArchive, told as "#N".
    // Initially empty.
    const std::vector<std::int32_t>& EntriesToExtract() const;
    void SetEntriesToExtract(std::vector<std::int32_t> value);
    // When true, an extraction never replaces anything already at an
    // entry's place: the entry is read past, and KeptFiles names it. When
    // false (the default), an existing file is replaced.
    bool KeepExistingFiles() const;
    void SetKeepExistingFiles(bool value);
    // While true, every failure a run detects is also shown through the
    // message presenter (SetMessagePresenter). Initially true.
    bool DisplayMessages() const;
    void SetDisplayMessages(bool value);

    // --- Events (fired only when assigned) ----------------------------------
    // Progress of a compression / extraction / test run; main thread, in
    // order. The worker does not wait for each event: it may be up to 32
    // events further on while a handler runs (or while a pause holds the
    // events not yet delivered), but only over work that it can undo: no
    // file is put in place and no box shown before the events before it have
    // been delivered, and a folder made for a later entry is removed again
    // (when empty) if the run ends before that entry. A Stop or a Pause from a
    // handler takes hold at the same point as if it had waited, and the
    // events after that point are dropped (stop) or held (pause). An
    // exception thrown by the handler ends the run at its event (crError /
    // drError / trError, or the aborted outcome after a Stop).
    // A test names each entry by its stored name as a relative native path.
    const TOnProgressEvent& OnCompress() const;
    void SetOnCompress(TOnProgressEvent handler);
    const TOnProgressEvent& OnDeCompress() const;
    void SetOnDeCompress(TOnProgressEvent handler);
    const TOnProgressEvent& OnTest() const;
    void SetOnTest(TOnProgressEvent handler);
    // Inside a progress handler: the entries done and in all as of the
    // event being handled, so that a run of many small or empty files moves
    // where its bytes do not. An entry counts as done from its completion
    // event on; the run's last event has Done == Count. {0, 0} outside a
    // handler.
    TEntryProgress EventEntries() const;
    // The outcome of a run: main thread, once per run, Threaded true; or, for
    // a busy refusal, on the caller's thread inside Compress / DeCompress /
    // Test, Threaded telling whether a background run is active. RunKind()
    // is 0 while it runs, and a new start from inside it is refused as busy.
    const TOnCompressFinish& OnCompressFinish() const;
    void SetOnCompressFinish(TOnCompressFinish handler);
    const TOnDeCompressFinish& OnDeCompressFinish() const;
    void SetOnDeCompressFinish(TOnDeCompressFinish handler);
    const TOnTestFinish& OnTestFinish() const;
    void SetOnTestFinish(TOnTestFinish handler);

    // --- Operations ---------------------------------------------------------
    // Main thread. Requests a background compression run and returns at once.
    // Refused with crBusy through OnCompressFinish, before returning, while a
    // run or a listing is active. Outcomes: every TCompressResults value.
    void Compress();
    // Main thread. The same for an extraction run (TDeCompressResults).
    void DeCompress();
    // Main thread. The same for an integrity test (TTestResults): reads the
    // whole archive without writing anything, checks the magic, the
    // password, every entry's header and size, the compressed data and its
    // checksum, and that nothing follows the archive's end.
    void Test();
    // Caller's thread, synchronous; fires no event. Empties `list`, then
    // fills it with the archive's entries in order. Outcomes: every
    // TInfoResults value; use `list` only after irOK. A listing holds at
    // most kMaxListedEntries entries; a larger archive ends with irError.
    // Its error boxes are shown on the calling thread: a host that lists
    // from another thread than its GUI thread switches DisplayMessages off
    // first.
    TInfoResults ReadArchiveInfo(TFilesSpec& list);
    // Main thread; each returns at once. Pause holds the active background
    // run at its next control point (the start of an entry, a buffer read
    // or written, a MiB of a file read); Resume lets it go on. Outside a
    // run they do nothing.
    void Pause();
    void Resume();
    // Any thread; returns at once. Ends the active run or listing at its
    // next control point with the aborted outcome (a
    // listing: with irError); this is how a listing running on another
    // thread is stopped. A run counts as active from the moment Compress,
    // DeCompress or Test has returned, even before the worker has taken it
    // up: such a run ends aborted before it does anything. Before that, and
    // after a run's finish event, it does nothing. Not for a signal handler:
    // it takes a lock and wakes the worker; take the signal on a thread of
    // your own (sigwait) and call Stop from there.
    void Stop();

    // Caller's thread, synchronous; fires no event. Writes the content of
    // the entries that FilesToExtract and FilesToExclude take to
    // `destination`, one after the other in archive order, and nothing to
    // disk; then reads the archive to its end, with the checks of an
    // extraction. Outcomes: drOK, drNotInArchive, drError (also when
    // `destination` throws), drNoArchive, drArchiveNotFound,
    // drInvalidArchive, drBadPassword, drAborted (Stop from any thread),
    // drBusy. Boxes are shown on the calling thread, as a listing's are.
    TDeCompressResults DeCompressToStream(TStream& destination);

    // Main thread, after an extraction's finish event or after
    // DeCompressToStream returned: the lines of FilesToExtract that took no
    // entry (drNotInArchive), as given; and the entries that
    // KeepExistingFiles left as they were, as full paths (ExtractDir and the
    // entry's path below it), in archive order. Both empty after any other
    // run.
    const TStrings& NotFoundInArchive() const;
    const TStrings& KeptFiles() const;

    // Main thread, after a finish event or after ReadArchiveInfo returned:
    // why the last run or listing ended in crError, drError, trError,
    // trDamagedArchive or irError, and a detail for people (the system's
    // error text with the file's name, or what was damaged and where), in
    // English. The outcome and the box stay as they are; this only adds
    // their cause. fcNone and an empty text after any other outcome.
    TFailureCause LastFailureCause() const;
    const std::string& LastFailureText() const;
    // Beside the text, for a program to act on: the errno of a file's
    // failure (fcFile), and the return code of the call to zlib or ISA-L
    // that failed on the compressed data; 0 when there is none.
    int LastFailureSystemError() const;
    int LastFailureLibraryCode() const;

    // Any thread. 0 idle, 1 a compression body, 2 an extraction body or a
    // listing, 3 a test body.
    std::uint8_t RunKind() const;
    // Any thread. A pause is in force.
    bool Paused() const;
    // Any thread. A background run has been requested and the worker has not
    // yet released it after its finish event. A start from inside the
    // finish handler is refused; one after the handler has returned waits
    // the moment the worker needs for that release.
    bool Threaded() const;

private:
    std::unique_ptr<TZabalkoImpl> FImpl;
};

// --- Hand-over to the main thread ----------------------------------------------
// A background run hands every event and error box to the main thread; it
// waits until a box or a finish event has been carried out, and runs ahead
// of its progress events (see the events above). The host runs pending hand-overs with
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
