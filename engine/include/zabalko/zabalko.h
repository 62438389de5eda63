// TZabalko, the archiver component: packs a list of files into one archive,
// unpacks an archive into a folder, tests an archive's integrity, lists an
// archive's entries. Packing, unpacking and testing run on the component's
// own worker thread; their events reach the host on its main thread through
// the hand-over at the end of this header.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 6
#error "zabalko/zabalko.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zabalko/handover.h"
#include "zabalko/name_patterns.h"
#include "zabalko/requests.h"
#include "zabalko/version.h"
#include "zabalko/vocabulary.h"
#include "zabalko/zlib_stream.h"

namespace zabalko {

class TZabalko;
class TZabalkoImpl;

// All strings are UTF-8; paths are native ("/"-separated) paths.
//
// Threads: "main" below is the host's main thread, the one that pumps the
// hand-over (CheckSynchronize). A run takes the properties as they are when
// it is started (Compress, DeCompress, Test, List, ReadArchiveInfo,
// DeCompressToStream): what the host sets afterwards is for the next run.
// A host never destroys the component from inside one of its events.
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
    // A stream in place of ArchiveFile, for an archive that is no file (a
    // pipe): a pack writes the archive to it as it is made, with nothing
    // beside it (a run that fails has written part of it, which its reader
    // finds damaged), and the readers (DeCompress, Test, List,
    // ReadArchiveInfo, DeCompressToStream) read it once from where it is,
    // with no seek and no size: an unpack of chosen entries then checks
    // the free space entry by entry, not for all of them first. ArchiveFile
    // then only names it in texts. An update needs a file (ocFailed). The
    // host keeps the stream for the run's use alone until its end. None
    // (the default): ArchiveFile.
    const std::shared_ptr<TStream>& ArchiveStream() const;
    void SetArchiveStream(std::shared_ptr<TStream> stream);
    // Level of the next compression run. Initially clDefault.
    TCompressionLevel CompressLevel() const;
    void SetCompressLevel(TCompressionLevel value);
    // Threads that a run may use: 0 (the default) is one per core. A
    // packing run and an update compress on that many threads; a test, an
    // unpack and an update inflate an archive file that has a catalogue on
    // that many; an unpack puts the finished files in place on a thread of
    // its own when it may use more than one; 1 keeps every run on the
    // worker alone. The archive's bytes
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
    // What an update (Update) deletes from the archive: each line a stored
    // name, a folder (everything below it) or a pattern, as the lines of
    // FilesToExtract choose; its folders and links too. A line that takes
    // nothing ends the run with ocNotInArchive after the rest, and
    // NotFoundInArchive names it. Initially empty.
    TStrings& FilesToDelete();
    const TStrings& FilesToDelete() const;
    void SetFilesToDelete(const TStrings& value);
    // Entries an update deletes by their place in the archive, as
    // EntriesToExtract chooses them (a host that lets its user pick rows
    // deletes exactly those, not every entry of their names). A place the
    // archive does not have ends the run with ocNotInArchive, told as "#N".
    // Initially empty.
    const std::vector<std::int32_t>& EntriesToDelete() const;
    void SetEntriesToDelete(std::vector<std::int32_t> value);
    // What an update renames: an entry, or a folder with everything below
    // it, by its name as a listing shows it, to the name it takes. A From
    // that names nothing is told as a line of FilesToDelete is; a To that
    // an entry which stays already bears fails the run, nothing changed.
    // Initially empty.
    const std::vector<TRename>& Renames() const;
    void SetRenames(std::vector<TRename> value);
    // When true, an extraction never replaces anything already at an
    // entry's place: the entry is read past, and KeptFiles names it. When
    // false (the default), an existing file is replaced.
    bool KeepExistingFiles() const;
    void SetKeepExistingFiles(bool value);
    // When true, packing keeps what a Linux user's files are beyond their
    // bytes (docs/format.md, "Unix file facts"): each file's permission
    // bits; a line of FilesToCompress that names a folder (with or without
    // a "/" at its end, as EntriesBelow gives it) stores the folder when a
    // reader could not make it by itself (empty, or of a mode other than
    // 0755), so an empty one comes back; one that names a symbolic link stores
    // the link, its text never followed. When false (the default), the
    // archive is the classic one that every older reader reads alike: a
    // link is packed as what it leads to, and a folder is not a file. An
    // unpack makes what an archive keeps whatever this says.
    bool StoreUnixFacts() const;
    void SetStoreUnixFacts(bool value);
    // With StoreUnixFacts: a line that names a link stores what it leads to
    // (a file's content and mode), as tar's -h. Initially false.
    bool FollowLinks() const;
    void SetFollowLinks(bool value);
    // When true, a pack leaves out a file that is there but cannot be
    // opened for reading (no permission, say), packs the rest, and
    // SkippedFiles names it, as tar and zip go on with a warning; the host
    // tells the user and fails at the end. When false (the default) such a
    // file fails the pack before anything is written.
    bool SkipUnreadableFiles() const;
    void SetSkipUnreadableFiles(bool value);
    // Main thread: the delivery that carries this component's events, boxes
    // and finish events to its host (see TDelivery in handover.h), from the
    // next run on; a run that is active (up to its finish event's release)
    // keeps the one it started with. Its "main thread" is then the one that
    // pumps that delivery. None (the default) is the process-wide delivery
    // of CheckSynchronize.
    void SetDelivery(std::shared_ptr<TDelivery> delivery);
    // When true, a failure's box gains a second line: its cause as the
    // outcome's record has it when the box is shown (the file and the
    // system's reason, or what was damaged and where; LastFailureText
    // after the run), when the record has one by then. Initially false:
    // the boxes' texts are MessageText's alone.
    bool MessageDetail() const;
    void SetMessageDetail(bool value);
    // The language of the boxes' captions and texts (BoxText): mlCzech,
    // the component's own and the default, or mlEnglish. The record's
    // detail (the second line) is English in both.
    TMessageLanguage MessageLanguage() const;
    void SetMessageLanguage(TMessageLanguage value);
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
    // The outcome and the entries of a listing run on the worker (List), as
    // the other finish events. The entries are valid after irOK only.
    const TOnListFinish& OnListFinish() const;
    void SetOnListFinish(TOnListFinish handler);
    // The outcome of an update (Update), as the other finish events.
    const TOnUpdateFinish& OnUpdateFinish() const;
    void SetOnUpdateFinish(TOnUpdateFinish handler);

    // --- Operations on a request -------------------------------------------
    // Each is the job of its request's kind (Compress, DeCompress, Test,
    // List, Update below) with the request's arguments in place of the
    // job's properties, which it neither reads nor changes (see
    // zabalko/requests.h); everything else is as there.
    void Start(const TPackRequest& request);
    void Start(const TUnpackRequest& request);
    void Start(const TTestRequest& request);
    void Start(const TListRequest& request);
    void Start(const TUpdateRequest& request);
    // ReadArchiveInfo and DeCompressToStream on a request.
    TInfoResults ListNow(const TListRequest& request, TFilesSpec& list);
    TDeCompressResults UnpackToStream(const TUnpackRequest& request, TStream& destination);
    // The requests that the properties make, which the operations below run.
    TPackRequest PackRequest() const;
    TUnpackRequest UnpackRequest() const;
    TTestRequest TestRequest() const;
    TListRequest ListRequest() const;
    TUpdateRequest UpdateRequest() const;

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
    // Main thread. Requests a background update of ArchiveFile, an archive
    // that exists, and returns at once: FilesToCompress are added (named
    // by BaseDir and kept as StoreUnixFacts and FollowLinks say, as a pack
    // does), a file whose stored name is in the archive taking that entry's
    // place and a new one coming at the end; FilesToDelete are deleted and
    // Renames renamed. The archive keeps its kind (classic, with a
    // verifier, encrypted; the password opens it). The new archive is
    // written beside the old one and takes its place only once complete: a
    // failure or a stop leaves the old one as it was. Adding new names to
    // an archive of this version copies its compressed entries as they are.
    // Progress comes through OnCompress, counting what is written anew;
    // the outcome through OnUpdateFinish (ocBusy while a run is active).
    // RunKind() shows 4 meanwhile.
    void Update();
    // Main thread. ReadArchiveInfo as a background run: the worker reads the
    // archive (every check of a reading, the limits of a listing) and
    // OnListFinish hands over its outcome and entries; returns at once.
    // Refused with irBusy through OnListFinish while a run or a listing is
    // active. RunKind() shows 2 meanwhile; Pause, Resume and Stop work as
    // for the other runs (a stop gives irError, the outcome's record says
    // ocStopped). A host that lists an archive of a million entries keeps
    // its window answering this way.
    void List();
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
    // Main thread, after a compression's finish event: the lines of
    // FilesToCompress that were not packed because they are the archive
    // being written (the same file, by any name), as given. Empty after any
    // other run.
    const TStrings& LeftOutFiles() const;
    // Main thread, after a compression's finish event: the files
    // SkipUnreadableFiles left out, in the order given. Empty after any
    // other run.
    const std::vector<TSkippedFile>& SkippedFiles() const;

    // Main thread, after a finish event, or after ReadArchiveInfo or
    // DeCompressToStream returned: the record of how the last run or
    // listing that claimed the component ended (its kind, the message it
    // showed and what that names, the cause, the detail, errno, the
    // library's code, where in the archive, what the archive was). A busy
    // refusal claims nothing and leaves the record as it was: its outcome
    // alone tells it (ResultText gives its text).
    const TOutcome& LastOutcome() const;
    // Parts of that record. The cause: fcFile for a file that could not be
    // read, written, created or found (the archive, a file to pack, the
    // target folder, an entry's file, the free space), fcDamagedArchive for
    // an archive that is damaged or no archive, fcOther for anything else
    // that failed, fcNone after a success, a stop, or names not in the
    // archive. The text: for every outcome but success, a line for people
    // in English that names the file or the archive and says why (the
    // system's error text, or what was damaged and where); empty after a
    // success. The boxes stay as they are; this only adds their cause.
    TFailureCause LastFailureCause() const;
    const std::string& LastFailureText() const;
    // Beside the text, for a program to act on: the errno of a file's
    // failure (fcFile), and the return code of the call to zlib or ISA-L
    // that failed on the compressed data; 0 when there is none.
    int LastFailureSystemError() const;
    int LastFailureLibraryCode() const;

    // Any thread. 0 idle, 1 a compression body, 2 an extraction body or a
    // listing, 3 a test body, 4 an update body.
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

// Any thread. `path` (links followed) is a regular file with content that
// is no archive of this program (neither a zlib stream whose content starts
// with the magic nor an encrypted archive): a pack to it would replace a
// file that the user may not mean to lose, as zip and 7-Zip refuse to.
// False when nothing is there, for an empty file, an archive, and anything
// that is no regular file (a pack reports what is in its way itself).
bool IsFileButNoArchive(const std::string& path);

}  // namespace zabalko
