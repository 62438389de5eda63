// The words every part of the library and its hosts share: the entries of
// an archive, the outcomes of a run and their record, the events'
// signatures, the limits and the component's captions. It includes
// nothing of the library, so that every layer may use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zabalko {

class TZabalko;

// clNone stores (zlib level 0), clFastest is level 1, clDefault zlib's own
// default (-1), clMax level 9.
enum TCompressionLevel { clNone, clFastest, clDefault, clMax };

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
// What an entry is: a file, or (in an archive that keeps Unix file facts)
// a folder or a symbolic link, listed after the files.
enum TEntryKind { ekFile, ekFolder, ekLink };

struct TFileSpec {
    std::string FullName;  // the stored name
    std::string Path;      // FullName up to and including its last "\" or ":"
    std::string Name;      // the rest, less Ext
    std::string Ext;       // from the last "." of the rest, when it has one
    std::int64_t Size = 0;  // 2 GiB and more in an archive that needs it
    std::int32_t Attr = 0;  // the attribute bits (faReadOnly, ...); 0x10 for a folder
    double Time = 0.0;     // OLE date, local time; 0.0 when not available
    TEntryKind Kind = ekFile;
    // The Unix permission bits (07777) when the archive keeps them, else -1.
    std::int32_t Mode = -1;
    std::string LinkTarget;  // a link's text, as stored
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

// --- One outcome for every job ----------------------------------------------------
// A run or a listing ends with one record (TZabalko::LastOutcome). Its kind
// is the same for every job; each job's own enumeration above is a
// projection of it (CompressResult and the others), kept with its names and
// values for the hosts written against it.
enum TOutcomeKind : std::uint8_t {
    ocDone,               // everything asked was done
    ocFailed,             // any other failure: the cause and the detail say which
    ocStopped,            // Stop ended it
    ocBusy,               // another run or a listing was active
    ocNoArchive,          // ArchiveFile is empty
    ocArchiveNotFound,    // ArchiveFile names no regular file (the system error says why)
    ocNotAnArchive,       // the file is no archive of this program
    ocBadPassword,        // PassWord does not pass the archive's verifier or key
    ocDamaged,            // the archive's data is damaged, cut short, or beyond the format
    ocNoFiles,            // FilesToCompress is empty
    ocFileNotFound,       // a file to pack is missing or not a regular file
    ocCannotOpenFile,     // a file to pack could not be opened to take its size
    ocCannotCreateArchive,
    ocOutsideBaseDir,     // a file to pack does not lie below BaseDir
    ocNoExtractDir,       // ExtractDir is empty
    ocCannotCreateDir,    // the target folder could not be created
    ocDirNotWritable,     // no file can be created in the target folder
    ocDiskFull,           // the target has less free space than the entries need
    ocCannotCreateFile,   // an entry's file could not be created
    ocNotInArchive,       // the chosen entries were done, but a line chose none
};

// The language of the boxes a component shows (TZabalko::MessageLanguage):
// Czech, its own, or English (the English texts as sentences, with English
// captions at the end of this file).
enum TMessageLanguage : std::uint8_t { mlCzech, mlEnglish };

// The message a run showed (or would have shown, with DisplayMessages off):
// one per text of the component. MessageText gives its Czech text, the one
// the boxes show; MessageTextEnglish the same in English.
enum TMessageId : std::uint8_t {
    miNone,
    miCompressBusy,
    miNoTargetFile,
    miNoFilesToCompress,
    miFileNotFound,
    miCannotOpenFile,
    miFileTooLarge,
    miTooManyFiles,
    miNameNotStorable,
    miCannotCreateArchive,
    miCompressError,
    miOutsideBaseDir,
    miEncryptNeedsPassword,
    miDeCompressBusy,
    miNoArchive,
    miArchiveNotFound,
    miNoExtractDir,
    miCannotCreateDir,
    miDirNotWritable,
    miInvalidArchive,
    miBadPassword,
    miDiskFull,
    miCannotCreateFile,
    miDeCompressError,
    miNotInArchive,
    miTestBusy,
    miArchiveDamaged,
    miTestError,
    miAlreadyInArchive,
    miUpdateError,
};

// What a reader found the archive to be, once it had opened it.
enum TArchiveKind : std::uint8_t {
    akUnknown,    // not opened (a pack, or a run that ended before)
    akClassic,    // a zlib stream with no password verifier
    akVerifier,   // a zlib stream with a password verifier (readable by any zlib tool)
    akEncrypted,  // sealed with the password
};

struct TOutcome {
    TOutcomeKind Kind = ocDone;
    TFailureCause Cause = fcNone;
    // The message shown, and what it names: a file, the archive, the
    // target folder, the lines not found; empty when it names nothing.
    TMessageId Message = miNone;
    std::string Subject;
    // For people, in English: what failed and why (the file and the
    // system's reason, or what was damaged and where). Empty only after
    // ocDone.
    std::string Detail;
    int SystemError = 0;   // errno behind a file's failure
    int LibraryCode = 0;   // zlib's or ISA-L's return code behind damaged data
    // The byte of the archive file near which damage was found; -1 when none.
    std::int64_t ArchiveOffset = -1;
    // The entry being read or written when the run ended, as a path; empty when none.
    std::string Entry;
    TArchiveKind Archive = akUnknown;
};

// The job's own outcome for a kind (ocDamaged is crError, drError or
// irError, and trDamagedArchive; ocStopped is irError for a listing).
TCompressResults CompressResult(TOutcomeKind kind);
TDeCompressResults DeCompressResult(TOutcomeKind kind);
TTestResults TestResult(TOutcomeKind kind);
TInfoResults InfoResult(TOutcomeKind kind);

// English, for people: what each value means, in a few words.
const char* OutcomeKindText(TOutcomeKind kind);
// An entry's kind and permission bits as ls -l shows them ("-rwxr-xr-x",
// "drwx------", "lrwxrwxrwx", set-user-ID as "s"); "?" for the bits of an
// entry whose archive keeps no Unix file facts ("-?????????").
std::string ModeText(const TFileSpec& entry);
const char* ResultText(TCompressResults result);
const char* ResultText(TDeCompressResults result);
const char* ResultText(TTestResults result);
const char* ResultText(TInfoResults result);
// A message with its subject in place: Czech as the boxes show it, and English.
std::string MessageText(TMessageId message, const std::string& subject);
std::string MessageTextEnglish(TMessageId message, const std::string& subject);
// The text a box shows in the language given: MessageText in Czech; in
// English MessageTextEnglish as a sentence ("File 'a' cannot be opened.").
std::string BoxText(TMessageId message, const std::string& subject, TMessageLanguage language);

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
// An update's outcome is the record's kind itself: ocDone, ocNotInArchive
// (the rest was done), and the kinds of a pack's and of a reading's
// failures.
using TOnUpdateFinish = std::function<void(TZabalko& Sender, TOutcomeKind Result, bool Threaded)>;
// The entries of a listing run on the worker (List); the handler may move
// them away.
using TOnListFinish =
    std::function<void(TZabalko& Sender, TInfoResults Result, std::vector<TFileSpec>& List, bool Threaded)>;
using TStrings = std::vector<std::string>;
// A file a pack left out because it could not be opened for reading
// (SkipUnreadableFiles): the line as given, and errno.
struct TSkippedFile {
    std::string Path;
    int Error = 0;
    bool operator==(const TSkippedFile&) const = default;
};
// What an unpack does with a file already where an entry goes.
enum TExistingChoice : std::uint8_t { ecReplace, ecKeep, ecStop };
// Asked with the path of the file there and the entry's name as a listing
// shows it.
using TOnExisting = std::function<TExistingChoice(const std::string& Path, const std::string& Entry)>;
// An entry, or a folder with everything below it, to be renamed by an
// update: From as a listing shows it ("\" or "/" separated), To the name it
// takes.
struct TRename {
    std::string From;
    std::string To;
};

// Error-box captions (translatable texts of the component).
inline constexpr std::string_view SCompressErrorCaption = "Chyba při kompresi";
inline constexpr std::string_view SDeCompressErrorCaption = "Chyba při dekompresi";
inline constexpr std::string_view STestErrorCaption = "Chyba při testu archívu";
inline constexpr std::string_view SUpdateErrorCaption = "Chyba při změně archívu";

inline constexpr std::string_view SCompressErrorCaptionEnglish = "Packing error";
inline constexpr std::string_view SDeCompressErrorCaptionEnglish = "Unpacking error";
inline constexpr std::string_view STestErrorCaptionEnglish = "Archive test error";
inline constexpr std::string_view SUpdateErrorCaptionEnglish = "Archive update error";

// Time helpers for hosts: an OLE date (days since 30 Dec 1899, local time)
// from / to seconds since the Unix epoch.
double UnixTimeToOleDate(std::int64_t unixSeconds);
bool OleDateToUnixTime(double ole, std::int64_t& unixSeconds);

}  // namespace zabalko
