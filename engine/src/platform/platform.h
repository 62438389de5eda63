// The engine's only door to the operating system (POSIX). Run bodies call
// these functions; nothing else in the engine makes a system call.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 1
#error "platform/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko::platform {

// A file descriptor as a TStream. Owns the descriptor.
class TFileStream final : public TStream {
public:
    // `name` names the file in the failures it throws.
    explicit TFileStream(int fd, std::string name = {}) : FFd(fd), FName(std::move(name)) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    // Closes now; throws EWriteError when the close reports a failure.
    void Close();
    int Fd() const { return FFd; }

private:
    int FFd;
    std::string FName;
};

// Copies `length` bytes from the file `from` at `at` to the end of `to`'s
// writing, sharing the blocks where the file system can (a reflink), else
// in the kernel, else through a buffer. Throws EReadError or EWriteError
// (naming `name`) when they do not all go.
void CopyRange(TFileStream& from, std::int64_t at, TFileStream& to, std::int64_t length, const std::string& name);
// Writes `bytes` over the file's bytes at `at`, leaving its position.
void WriteAt(TFileStream& file, std::int64_t at, std::string_view bytes);

// "name: the system's text for the current errno"; errno stays as it was.
std::string SystemError(const std::string& name);

// Opens an existing file for reading; nothing when it cannot be opened.
std::unique_ptr<TFileStream> OpenRead(const std::string& path);
// A file of no name in `folder`, for writing and reading back: it is gone
// with its stream, whatever ends the program. Nothing (errno set) when
// none can be made there.
std::unique_ptr<TFileStream> OpenScratch(const std::string& folder);

// What packing needs to know of a file, from one fstat of the open file.
struct TFileFacts {
    bool Regular = false;
    bool Folder = false;
    std::int64_t Size = 0;
    std::int32_t Attr = -1;    // as FileGetAttr
    std::int64_t MTime = 0;     // last modification, Unix seconds
    std::uint32_t Mode = 0;     // the permission bits (07777)
    std::uint64_t Device = 0;   // which file it is
    std::uint64_t Inode = 0;
};
// Opens a file to pack and tells its facts; nothing when it cannot be
// opened. A FIFO or device opens without blocking and is not Regular.
// Without `followLinks`, a link at `path` itself does not open (ELOOP).
std::unique_ptr<TFileStream> OpenToPack(const std::string& path, TFileFacts& facts, bool followLinks = true);

// The files to pack below a folder, `base` ("" or ending in "/"): each is
// opened as OpenToPack opens it without following links, its folders below
// the base opened part by part, none through a link, so that a folder
// swapped for a link after the walk leads nowhere. Links on the base's own
// way are followed: the user chose it. A path outside the base is opened
// by OpenToPack.
class TSourceTree {
public:
    explicit TSourceTree(std::string base);
    ~TSourceTree();
    TSourceTree(const TSourceTree&) = delete;
    TSourceTree& operator=(const TSourceTree&) = delete;
    // Nothing when the file cannot be opened (errno set); `wayBroken` then
    // says that a folder on its way below the base is a link or no folder.
    std::unique_ptr<TFileStream> Open(const std::string& path, TFileFacts& facts, bool& wayBroken);

private:
    std::string FBase;
    int FBaseFd = -1;
    std::string FFolderRel;  // the folder last opened, below the base
    int FFolder = -1;
};

// An exclusive lock on the file at `path` (links followed), held while this
// object lives: one update of an archive at a time. Busy while another
// process holds it; Failed when the file cannot be opened (the caller goes
// on and tells that as it would). A file replaced between its opening and
// its lock (by the update that held it) is locked afresh.
class TFileLock {
public:
    enum TResult { Locked, Busy, Failed };
    TFileLock() = default;
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    TResult Lock(const std::string& path);

private:
    int FFd = -1;
};

// What a path is, for an archive that keeps Unix file facts.
enum class TPathKind { Missing, File, Folder, Link, Other };
struct TPathFacts {
    TPathKind Kind = TPathKind::Missing;
    std::uint32_t Mode = 0;    // the permission bits (07777)
    std::int64_t MTime = 0;    // Unix seconds
    std::string LinkText;      // a link's, as the system gives it
};
// Looks at `path` itself (a link is a link), or at what it leads to with
// `followLinks`. Missing with errno set when it cannot be looked at.
TPathFacts LookAt(const std::string& path, bool followLinks);
// The file at `path` (links followed): device and inode; false when it is
// not there.
bool IdentityOf(const std::string& path, std::uint64_t& device, std::uint64_t& inode);

// Makes the link `name` with `text` in the folder `dirFd`, in place of a
// link or a file there (never written through; a folder is not replaced),
// with its modification time. False with errno set when it cannot.
bool PlaceLinkAt(int dirFd, const std::string& name, const std::string& text, std::optional<std::int64_t> unixTime);
// Gives the open folder `dirFd`, made by this process, its permission bits
// and sticky bit and, when there is one, its modification time.
void SetFolderFactsAt(int dirFd, std::uint32_t mode, std::optional<std::int64_t> unixTime);
// The mode a folder gets that the archive tells nothing of: 0777 less the
// umask.
std::uint32_t DefaultFolderMode();

// `name` (UTF-8) with every letter in lower case, as a case-insensitive
// file system compares names: two names that fold to the same may be one
// file there. Bytes that are not UTF-8 stay as they are.
std::string FoldedName(std::string_view name);

// A new file that becomes `name` in a folder only when complete. Where the
// file system allows it the file is anonymous (O_TMPFILE) until then, so a
// crash leaves nothing; elsewhere it has a hidden unique name beside the
// final one (".NAME.zbk-XXXXXXXX", mode 0600). Destroying it uncommitted
// deletes it. The digits of a hidden name tell which process made it, so
// that the next run into that folder (or the next pack to that archive)
// removes the ones whose process was killed before it could.
//
// On Commit it takes the mode of the regular file it replaces, or 0666 less
// the umask for a new file; then the attributes and time set here are
// applied, and it is linked or renamed into place. It always belongs to the
// user running the process: a replaced file of another owner (perhaps one
// planted for the run to fill) gives it no more than a new file's mode.
class TTempFile {
public:
    TTempFile() = default;
    ~TTempFile() { Discard(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // A file that will replace `finalPath`. A symbolic link at `finalPath` is
    // followed (its target is replaced and the link stays). False when no
    // file can be created in that folder.
    bool Create(const std::string& finalPath);
    // A file that will become `name` in the open folder `dirFd` (which must
    // stay open until Commit or Discard). A symbolic link at `name` is
    // replaced, not followed. Its failures name it `shown` (the path that
    // tells it from other files of that name), or `name` when empty.
    bool CreateAt(int dirFd, const std::string& name, const std::string& shown = {});
    TFileStream& Stream() { return *FStream; }
    // Content read ahead, written to the file at Commit before anything else
    // (its capacity stays for the next file).
    std::vector<char>& Content() { return FContent; }
    // Attribute bits (with the rules of FileSetAttr) and the modification
    // time to give the file at Commit: `stored`, as `toUnix` turns it into
    // Unix seconds (nothing leaves the time of the writing). The conversion
    // runs at Commit, on the thread that commits the file.
    using TTimeConversion = std::optional<std::int64_t> (*)(double stored);
    void SetAttrOnCommit(std::int32_t attr) { FAttr = attr; }
    // The permission bits the file takes on Commit, in place of what its
    // attributes and what it replaces say (set-user-ID, set-group-ID and
    // sticky are never set).
    void SetModeOnCommit(std::optional<std::uint32_t> mode) { FMode = mode ? static_cast<int>(*mode & 0777) : -1; }
    void SetTimeOnCommit(double stored, TTimeConversion toUnix)
    {
        FTime = stored;
        FToUnix = toUnix;
    }
    // Flushes the data to disk first when `flush`, then puts the file in
    // place; throws EWriteError on failure (the file is then deleted).
    void Commit(bool flush = false);
    // Puts the file, with its mode and time, under a hidden name beside
    // its final one and closes it; gives that name, which the caller
    // renames to the final one, or removes. Throws as Commit does.
    std::string Hold();
    // Closes and deletes the file, if one is open.
    void Discard() noexcept;
    // Removes the file's hidden name, if it has one; it stays open, to be
    // discarded, and is never committed.
    void Unname() noexcept;
    // The file is open to become `name` in the folder `dirFd`.
    bool Targets(int dirFd, const std::string& name) const { return FStream && FDir == dirFd && FName == name; }
    // The same for a name in any case (`folded` as FoldedName gives it).
    bool TargetsAnyCase(int dirFd, std::string_view folded) const
    {
        return FStream && FDir == dirFd && FoldedName(FName) == folded;
    }
    int Folder() const { return FDir; }
    const std::string& Name() const { return FName; }

private:
    bool Open(int dirFd, const std::string& name, const std::string& shown);
    // Everything of Commit but the last rename: the content, the mode and
    // time, the name (or, when something is at it or `hidden`, a hidden
    // name in FTempName); the file closed.
    void Place(bool flush, bool hidden);

    std::unique_ptr<TFileStream> FStream;
    int FOwnedDir = -1;         // the folder, when Create opened it
    int FDir = -1;              // the folder the file goes into
    std::string FName;          // the final name in FDir
    std::string FShown;         // what its failures call it
    std::string FTempName;      // the hidden name in FDir; empty for an anonymous file
    std::int32_t FAttr = -1;
    int FMode = -1;
    double FTime = 0.0;
    TTimeConversion FToUnix = nullptr;
    std::vector<char> FContent;
};

// A hook that tests set while no run is active, called on a run's hot
// path: one atomic load when none is set.
template <typename Signature>
class TTestSeam {
public:
    void Set(std::function<Signature> hook)
    {
        FIsSet.store(false);
        FHook = std::move(hook);
        FIsSet.store(static_cast<bool>(FHook));
    }
    bool IsSet() const { return FIsSet.load(std::memory_order_acquire); }
    template <typename... Args>
    auto operator()(Args&&... args) const
    {
        return FHook(std::forward<Args>(args)...);
    }
    // For a hook that returns nothing: calls it when one is set.
    template <typename... Args>
    void CallIfSet(Args&&... args) const
    {
        if (IsSet())
            FHook(std::forward<Args>(args)...);
    }

private:
    std::function<Signature> FHook;
    std::atomic<bool> FIsSet{false};
};

// Test seam: a file whose final name `fault` accepts fails to go in place
// at Commit, as if linking it had failed (EIO). Set it only while no run is
// active; an empty function removes it.
void SetCommitFaultForTesting(std::function<bool(const std::string& name)> fault);
// Test seam: called after each folder a TTargetDir makes. Set it only while
// no run is active; an empty function removes it.
void SetFolderMadeForTesting(std::function<void()> made);
// Test seam: with false, new files are made under hidden names, as on a
// system without anonymous files (no /proc); true restores the default.
void SetAnonymousFilesForTesting(bool allowed);

// The directory part of a path: up to and including its last "/".
std::string DirectoryPart(std::string_view path);

// Follows symbolic links at `path`, however many, to the path they lead to
// (which need not exist). The path itself when it is no link; nothing when
// the links loop or cannot be read.
std::optional<std::string> ResolveLinks(const std::string& path);

// The target folder of an extraction, held open. Folders beneath it are
// opened part by part with no symbolic link followed, so nothing an entry
// names can lead outside it. What it knows of the folders is a tree of
// their names, part by part: its memory grows with the folders, and its
// time with the names' length, never with a folder's depth twice over.
class TTargetDir {
public:
    // A folder this object knows, for as long as it lives.
    using TFolderId = std::uint32_t;

    TTargetDir();
    ~TTargetDir();
    TTargetDir(const TTargetDir&) = delete;
    TTargetDir& operator=(const TTargetDir&) = delete;

    // Opens the target folder itself (links in its own path are followed:
    // the user chose it). False when it cannot be opened.
    bool Open(const std::string& dir);
    // The folder `relDir` beneath the target ("/"-separated; empty and "."
    // parts are skipped), creating what is missing; -1 when a part is a
    // symbolic link or anything else than a folder, is "..", or cannot be
    // created. The descriptor stays valid until the next call.
    //
    // Folders found or created are kept open (up to kKeptFolders), and a
    // later entry walks only from the deepest of them on its path: a run
    // creates each folder once and opens it about once.
    // `beforeForget` is called first when the call may close the folders
    // kept so far (it may throw; nothing has changed then); `beforeMake`
    // before it makes a folder `name` in the folder `dirFd` (it may throw;
    // the folders made so far stay); `made` after each folder it makes.
    //
    // A folder beneath one that this object made is made straight away,
    // with no look for it first. A folder it did not make is rid of the
    // hidden names that killed runs left in it (see TTempFile), once.
    int Folder(std::string_view relDir, const std::function<void()>& beforeForget = {},
               const std::function<void(TFolderId)>& made = {},
               const std::function<void(int dirFd, const std::string& name)>& beforeMake = {});
    // The folder `relDir`, when this object has met it.
    std::optional<TFolderId> Find(std::string_view relDir) const;
    // True when `name` in the folder that the last Folder call returned
    // surely holds nothing: this object made that folder, and has neither
    // made a folder of that name in it nor been told of a file.
    bool SurelyFree(const std::string& name) const;
    // A file `name` is on its way into the folder that the last Folder
    // call returned.
    void NoteFile(const std::string& name);
    // This object made the folder `relDir` (empty and "." parts skipped).
    bool Made(std::string_view relDir) const;
    // Removes the folder that Folder made, when it is empty and the folder
    // holding it is still kept; otherwise leaves it.
    void Unmake(TFolderId folder);
    // Folders are made the owner's alone (0700) and stay so until this is
    // called, when the run has read the whole archive: `settle` gets each
    // folder this object made and that is still there, open, every folder
    // below it first. A run that ends before leaves them the owner's alone.
    void SettleMadeFolders(const std::function<void(int dirFd, TFolderId folder)>& settle);

    static constexpr std::size_t kKeptFolders = 256;
    // Past this many names recorded, nothing is taken as surely free any more.
    static constexpr std::size_t kMadeNames = std::size_t(1) << 18;

private:
    struct TNode {
        TFolderId Parent = 0;
        std::string Name;    // its part of the path
        int Fd = -1;         // open while kept (the target's own: always)
        bool Made = false;   // by this object
        bool Swept = false;  // rid of hidden names left by killed runs
    };
    static std::string ChildKey(TFolderId parent, std::string_view name);
    static std::uint64_t FileKey(TFolderId parent, std::string_view name);
    std::optional<TFolderId> Child(TFolderId parent, std::string_view name) const;
    TFolderId AddChild(TFolderId parent, std::string_view name);
    void Keep(TFolderId id, int fd);
    // One more name taken in a made folder; past kMadeNames, none is
    // surely free any more.
    void NoteTaken();
    // The folder opened afresh from the target, part by part; -1 when it
    // cannot be.
    int OpenAgain(TFolderId id) const;

    std::vector<TNode> FNodes;                             // [0] is the target
    std::unordered_map<std::string, TFolderId> FChildren;  // the parent's id and a name -> the folder
    std::vector<TFolderId> FKept;                          // the folders held open, the target aside
    // Keys of the files noted in made folders: a name whose key is here is
    // looked at (a key shared by chance costs only that look).
    std::unordered_set<std::uint64_t> FTakenFiles;
    std::size_t FTaken = 0;                                // folders made and files noted
    bool FMadeAll = true;                                  // FTakenFiles holds every file noted
    std::size_t FSwept = 0;
    TFolderId FLast = 0;                                   // what the last Folder call returned
    bool FLastMade = false;
};

// A run may put a new file at `name` in the open folder `dirFd`: nothing is
// there, a symbolic link (replaced itself, whatever it leads to), or a
// regular file its owner may write.
bool MayReplaceAt(int dirFd, const std::string& name);
// Anything, even a link that leads nowhere, is at `name` in the open
// folder `dirFd`.
bool ExistsAt(int dirFd, const std::string& name);

// A regular file, after following symbolic links.
bool IsRegularFile(const std::string& path);
bool DirectoryExists(const std::string& path);
// A run may put a new file at `path`: nothing is there, or a regular file
// whose owner may write it.
bool MayReplace(const std::string& path);
// `file` made to take the place of `path` (a link there followed) once
// whole, where a run may put it (MayReplace). `target` is the path it will
// take (or `path`); on failure, `error` the reason: the system's, or what
// is in the way when no call failed (a folder, or a file its owner may not
// write).
bool CreateToReplace(TTempFile& file, const std::string& path, std::string& target, int& error);
// Creates the directory and every missing parent; true when it exists after.
bool ForceDirectories(const std::string& path);

// Attributes as stored: 0x20 for a regular file, plus 0x01 when the owner
// may not write it, plus 0x02 when its name starts with "."; -1 on failure.
std::int32_t FileGetAttr(const std::string& path);
// 0x01 set: remove every write permission; clear: give the owner write
// permission; -1: no change. Failures are ignored.
void FileSetAttr(const std::string& path, std::int32_t attr);

// The file's modification time in Unix seconds; nothing when its status
// cannot be read.
std::optional<std::int64_t> FileMTime(const std::string& path);
// Sets the modification time (the access time stays); failures are ignored.
void SetFileMTime(const std::string& path, std::int64_t unixSeconds);
void SetFileMTime(int fd, std::int64_t unixSeconds);

// Bytes available to the user on the file system holding `path`; -1 when it
// cannot be queried.
std::int64_t DriveFreeSpace(const std::string& path);
// Tests may replace the query (an empty function restores the real one).
void SetDriveFreeSpaceForTesting(std::function<std::int64_t(const std::string&)> query);

// Gives the owner write permission, then deletes the file; failures ignored.
void DeleteFileForced(const std::string& path);
// True when a new file can be created in the directory of `path`. Never
// touches an existing file: when `path` exists, another free name beside
// it is used.
bool ProbeFileCreate(const std::string& path);

// Names the calling thread (as top -H and debuggers show it; 15 bytes at most).
void NameCurrentThread(const char* name);
// Names another thread of this process, as soon as it has been created.
void NameThread(std::thread& thread, const char* name);
// Applies a TThreadPriority level to the calling thread.
void SetCurrentThreadPriority(int level);

}  // namespace zabalko::platform
