// What the system says of a file, and the few things done to one: its
// kind, attributes and time, the folders on its way, the free space, a
// forced deletion and a probe.
#include "platform/platform.h"
#include "platform/posix_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "zabalko/vocabulary.h"

namespace zabalko::platform {

using namespace detail;

namespace {
std::int32_t AttrOf(const struct stat& st, const std::string& path);
}  // namespace

namespace {

// The file open at `fd` (owned from here) and its facts.
std::unique_ptr<TFileStream> PackedFile(int fd, const std::string& path, TFileFacts& facts)
{
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<TFileStream>(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return nullptr;
    facts.Regular = S_ISREG(st.st_mode);
    facts.Folder = S_ISDIR(st.st_mode);
    facts.Size = st.st_size;
    facts.Attr = AttrOf(st, path);
    facts.MTime = st.st_mtim.tv_sec;
    facts.Mode = st.st_mode & 07777;
    facts.Device = st.st_dev;
    facts.Inode = st.st_ino;
    return file;
}

// O_NONBLOCK keeps the open of a FIFO from waiting; a regular file's reads
// ignore it, and nothing else is read.
constexpr int kPackOpen = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

std::unique_ptr<TFileStream> OpenToPack(const std::string& path, TFileFacts& facts, bool followLinks)
{
    return PackedFile(::open(path.c_str(), kPackOpen | (followLinks ? 0 : O_NOFOLLOW)), path, facts);
}

TFileLock::~TFileLock()
{
    if (FFd >= 0)
        ::close(FFd);  // and the lock with it
}

TFileLock::TResult TFileLock::Lock(const std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return error == EWOULDBLOCK ? Busy : Failed;
        }
        struct stat locked {}, now {};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &now) == 0 && locked.st_dev == now.st_dev &&
            locked.st_ino == now.st_ino) {
            FFd = fd;
            return Locked;
        }
        ::close(fd);  // replaced meanwhile: the new file is the archive
    }
    return Failed;
}

TSourceTree::TSourceTree(std::string base) : FBase(std::move(base)) {}

TSourceTree::~TSourceTree()
{
    if (FFolder >= 0)
        ::close(FFolder);
    if (FBaseFd >= 0)
        ::close(FBaseFd);
}

std::unique_ptr<TFileStream> TSourceTree::Open(const std::string& path, TFileFacts& facts, bool& wayBroken)
{
    wayBroken = false;
    if (!path.starts_with(FBase))
        return OpenToPack(path, facts, false);
    if (FBaseFd < 0) {
        // The base itself is the user's choice: links on its way are followed.
        FBaseFd = ::open(FBase.empty() ? "." : FBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (FBaseFd < 0)
            return nullptr;
    }
    const std::string_view rel = std::string_view(path).substr(FBase.size());
    const std::size_t slash = rel.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
    if (FFolder < 0 || folder != FFolderRel) {
        if (FFolder >= 0)
            ::close(FFolder);
        FFolder = -1;
        FFolderRel.clear();
        // Part by part, never through a link: a folder swapped for a link
        // since the walk leads nowhere.
        std::vector<std::string_view> parts;
        if (!SplitFolder(folder, parts))
            return OpenToPack(path, facts, false);
        int current = ::dup(FBaseFd);
        for (std::size_t i = 0; current >= 0 && i < parts.size(); ++i) {
            const int next = ::openat(current, std::string(parts[i]).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int error = errno;
            ::close(current);
            current = next;
            if (next < 0 && (error == ELOOP || error == ENOTDIR))
                wayBroken = true;
            errno = error;
        }
        if (current < 0)
            return nullptr;
        FFolder = current;
        FFolderRel = folder;
    }
    const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    return PackedFile(::openat(FFolder, name.c_str(), kPackOpen | O_NOFOLLOW), path, facts);
}

TPathFacts LookAt(const std::string& path, bool followLinks)
{
    TPathFacts facts;
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return facts;
    facts.Mode = st.st_mode & 07777;
    facts.MTime = st.st_mtim.tv_sec;
    if (S_ISREG(st.st_mode)) {
        facts.Kind = TPathKind::File;
    } else if (S_ISDIR(st.st_mode)) {
        facts.Kind = TPathKind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        facts.Kind = TPathKind::Link;
        std::string text(4096, '\0');
        const ssize_t got = ::readlink(path.c_str(), text.data(), text.size());
        if (got < 0) {
            facts.Kind = TPathKind::Missing;
            return facts;
        }
        // A text that fills the buffer may be cut: it is longer than an
        // archive stores, and is refused as such.
        text.resize(static_cast<std::size_t>(got));
        facts.LinkText = std::move(text);
    } else {
        facts.Kind = TPathKind::Other;
    }
    return facts;
}

bool IdentityOf(const std::string& path, std::uint64_t& device, std::uint64_t& inode)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool PlaceLinkAt(int dirFd, const std::string& name, const std::string& text, std::optional<std::int64_t> unixTime)
{
    // Made under a hidden name and renamed over what is there in one step:
    // a file or a link is replaced, never written through, and a folder
    // stays (the rename refuses it).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = HiddenName(name);
        if (::symlinkat(text.c_str(), dirFd, temp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (unixTime) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*unixTime), 0}};
            ::utimensat(dirFd, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0)
            return true;
        const int error = errno;
        ::unlinkat(dirFd, temp.c_str(), 0);
        errno = error;
        return false;
    }
    return false;
}

void SetFolderFactsAt(int dirFd, std::uint32_t mode, std::optional<std::int64_t> unixTime)
{
    // Never set-user-ID or set-group-ID: those were given on another
    // machine. The sticky bit stays: without it, a folder open to all (a
    // 1777 one) would let anyone remove anyone's files in it.
    ::fchmod(dirFd, mode & 01777);
    if (unixTime)
        SetFileMTime(dirFd, *unixTime);
}

std::uint32_t DefaultFolderMode()
{
    return 0777 & ~ProcessUmask();
}

// --- Names and attributes ------------------------------------------------------

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MayReplace(const std::string& path)
{
    return MayReplaceAt(AT_FDCWD, path);
}

bool CreateToReplace(TTempFile& file, const std::string& path, std::string& target, int& error)
{
    errno = 0;
    const std::optional<std::string> resolved = ResolveLinks(path);
    target = resolved.value_or(path);
    if (resolved && MayReplace(*resolved) && file.Create(*resolved))
        return true;
    error = errno != 0 ? errno : resolved && DirectoryExists(*resolved) ? EISDIR : EACCES;
    return false;
}

bool ForceDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    std::size_t pos = 0;
    // What the system said of the first folder it would not make: the
    // failure's reason, not the missing folders that follow from it.
    int refused = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos)
            next = path.size();
        partial = path.substr(0, next);
        if (!partial.empty() && partial.back() != '/' && ::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST &&
            refused == 0)
            refused = errno;
        pos = next + 1;
    }
    if (DirectoryExists(path))
        return true;
    errno = refused != 0 ? refused : ENOTDIR;
    return false;
}

namespace {

std::int32_t AttrOf(const struct stat& st, const std::string& path)
{
    std::int32_t attr = S_ISDIR(st.st_mode) ? 0x10 : faArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    if (BaseOf(path).starts_with('.'))
        attr |= faHidden;
    return attr;
}

}  // namespace

std::int32_t FileGetAttr(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return AttrOf(st, path);
}

void FileSetAttr(const std::string& path, std::int32_t attr)
{
    if (attr == -1)
        return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    ::chmod(path.c_str(), ApplyAttr(st.st_mode & 07777, attr));
}

// --- Times ----------------------------------------------------------------------------

std::optional<std::int64_t> FileMTime(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_mtim.tv_sec;
}

void SetFileMTime(const std::string& path, std::int64_t unixSeconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void SetFileMTime(int fd, std::int64_t unixSeconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), 0}};
    ::futimens(fd, times);
}

// --- Free space, deletion, probe -------------------------------------------------

namespace {
std::mutex gFreeSpaceMutex;
std::function<std::int64_t(const std::string&)> gFreeSpaceOverride;
}  // namespace

std::int64_t DriveFreeSpace(const std::string& path)
{
    {
        std::lock_guard lock(gFreeSpaceMutex);
        if (gFreeSpaceOverride)
            return gFreeSpaceOverride(path);
    }
    struct statvfs sv {};
    if (path.empty() || ::statvfs(path.c_str(), &sv) != 0)
        return -1;
    unsigned long long bytes = static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize;
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<std::int64_t>(bytes);
}

void SetDriveFreeSpaceForTesting(std::function<std::int64_t(const std::string&)> query)
{
    std::lock_guard lock(gFreeSpaceMutex);
    gFreeSpaceOverride = std::move(query);
}

void DeleteFileForced(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    if (S_ISREG(st.st_mode))
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    ::unlink(path.c_str());
}

bool ProbeFileCreate(const std::string& path)
{
    std::string probe = path;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            bool closed = ::close(fd) == 0;
            ::unlink(probe.c_str());
            return closed;
        }
        if (errno != EEXIST)
            return false;
        probe = path + "." + RandomSuffix();
    }
    return false;
}

}  // namespace zabalko::platform
