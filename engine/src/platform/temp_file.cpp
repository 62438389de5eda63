// A file that takes its place only when complete: anonymous or hidden
// until then, and the hidden names a killed run leaves, swept.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <random>

#include "zabalko/vocabulary.h"

namespace zabalko::platform {

// --- TTempFile --------------------------------------------------------------------

namespace detail {

// A hidden name is ".NAME.zbk-" and eight base-36 digits: five for the
// writing process's id, two random, and a check digit over all that comes
// before it. A later run can then tell the names that a run of this program
// left behind when it was killed (the check holds, and no process has that
// id any more) from a user's file and from a name a running process still
// uses.
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kHiddenMark = ".zbk-";
constexpr std::size_t kPidDigits = 5;
constexpr std::size_t kSuffixDigits = 8;

std::string RandomSuffix()
{
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string s;
    std::uint64_t v = engine();
    for (std::size_t i = 0; i < kSuffixDigits; ++i, v /= 36)
        s += kDigits[v % 36];
    return s;
}

char CheckDigit(std::string_view before)
{
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : before)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return kDigits[h % 36];
}

// The hidden name a file takes beside `name` while it is not yet complete.
std::string HiddenName(const std::string& name)
{
    std::string hidden = ".";
    hidden.append(name, 0, 200);
    hidden += kHiddenMark;
    std::uint64_t pid = static_cast<std::uint64_t>(::getpid());
    for (std::size_t i = 0; i < kPidDigits; ++i, pid /= 36)
        hidden += kDigits[pid % 36];
    hidden.append(RandomSuffix(), 0, kSuffixDigits - kPidDigits - 1);
    hidden += CheckDigit(hidden);
    return hidden;
}

// The id of the process that made the hidden name `name`; nothing when
// `name` is not such a name.
std::optional<pid_t> HiddenNameWriter(std::string_view name)
{
    const std::size_t prefix = kHiddenMark.size() + kSuffixDigits;
    if (name.size() < 2 + prefix || name[0] != '.' ||
        name.substr(name.size() - prefix, kHiddenMark.size()) != kHiddenMark)
        return std::nullopt;
    const std::string_view digits = name.substr(name.size() - kSuffixDigits);
    std::uint64_t pid = 0, scale = 1;
    for (std::size_t i = 0; i < kSuffixDigits; ++i) {
        const char* at = std::strchr(kDigits, digits[i]);
        if (digits[i] == '\0' || at == nullptr)
            return std::nullopt;
        if (i < kPidDigits) {
            pid += static_cast<std::uint64_t>(at - kDigits) * scale;
            scale *= 36;
        }
    }
    if (CheckDigit(name.substr(0, name.size() - 1)) != name.back() || pid == 0 ||
        pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Removes from the folder `dirFd` the hidden names that runs of this program
// left there when they were killed: regular files and links of this user
// whose writer runs no more (only those beside `only`, when it is given). Failures are
// ignored: whatever cannot be removed stays as it was.
void SweepLeftovers(int dirFd, const std::string& only)
{
    std::string beside;
    if (!only.empty()) {
        beside = ".";  // piece by piece: see JsonString's note on GCC 12
        beside += only.substr(0, 200);
        beside += kHiddenMark;
    }
    // The folder is read through its own descriptor (from the start: the
    // position is used by nothing else), with no stream to set up: a run
    // reads each folder it comes back to.
    if (::lseek(dirFd, 0, SEEK_SET) != 0)
        return;
    alignas(8) char buffer[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name[0] != '.' || name.find(kHiddenMark) == std::string_view::npos)
                continue;
            if (!beside.empty() && !(name.starts_with(beside) && name.size() == beside.size() + kSuffixDigits))
                continue;
            const std::optional<pid_t> writer = HiddenNameWriter(name);
            if (!writer || *writer == ::getpid() || ::kill(*writer, 0) == 0 || errno != ESRCH)
                continue;
            struct stat st {};
            // A file under way, or a link on its way to its name (never
            // followed: the name itself goes).
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && st.st_uid == ::geteuid())
                ::unlinkat(dirFd, entry->d_name, 0);
        }
        // Room was left for any other name: the folder has no more (a
        // name missed here only stays, as it was).
        if (static_cast<std::size_t>(got) + sizeof(dirent64) + NAME_MAX + 1 < sizeof buffer)
            return;
    }
}

std::string DirOf(const std::string& path)
{
    std::string dir = DirectoryPart(path);
    return dir.empty() ? std::string("./") : dir;
}

std::string BaseOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read once without changing it (umask(2) can only
// be read by setting it, which would race with other threads).
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                unsigned value = 0;
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    m = static_cast<mode_t>(value) & 0777;
                    break;
                }
            }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

// Linking an anonymous file into place goes through its /proc/self/fd
// entry (AT_EMPTY_PATH would need a capability).
std::atomic<bool> gNoAnonymousFiles{false};

bool CanLinkAnonymous()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can && !gNoAnonymousFiles.load(std::memory_order_relaxed);
}

mode_t ApplyAttr(mode_t mode, std::int32_t attr)
{
    if (attr == -1)
        return mode;
    return (attr & faReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
}

}  // namespace detail

using namespace detail;

bool TTempFile::Create(const std::string& finalPath)
{
    Discard();
    const std::optional<std::string> target = ResolveLinks(finalPath);
    if (!target)
        return false;
    const std::string base = BaseOf(*target);
    if (base.empty())
        return false;
    const int dir = ::open(DirOf(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    if (!Open(dir, base, base)) {
        ::close(dir);
        return false;
    }
    SweepLeftovers(dir, base);
    FOwnedDir = dir;
    return true;
}

bool TTempFile::CreateAt(int dirFd, const std::string& name, const std::string& shown)
{
    Discard();
    return !name.empty() && Open(dirFd, name, shown.empty() ? name : shown);
}

std::unique_ptr<TFileStream> OpenScratch(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No anonymous files on this file system: a hidden name, gone at once.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            const std::string temp = folder + "/" + HiddenName("scratch");
            fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
                ::unlink(temp.c_str());
            else if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return nullptr;
    return std::make_unique<TFileStream>(fd, folder);
}

bool TTempFile::Open(int dirFd, const std::string& name, const std::string& shown)
{
    FShown = shown;
    FAttr = -1;
    FMode = -1;
    FTime = 0.0;
    FToUnix = nullptr;
    if (CanLinkAnonymous()) {
        // Nobody else can reach a file with no name: it starts with the
        // mode a new file gets, and keeps it unless its attributes say
        // otherwise or it replaces another.
        const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FStream = std::make_unique<TFileStream>(fd, shown);
            FDir = dirFd;
            FName = name;
            FTempName.clear();
            return true;
        }
        // EOPNOTSUPP, EISDIR or EINVAL: the file system has no anonymous
        // files; anything else will fail the named way too.
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = HiddenName(name);
        const int fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            FStream = std::make_unique<TFileStream>(fd, shown);
            FDir = dirFd;
            FName = name;
            FTempName = std::move(temp);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

namespace {
TTestSeam<bool(const std::string&)> gCommitFault;
}  // namespace

void SetCommitFaultForTesting(std::function<bool(const std::string& name)> fault)
{
    gCommitFault.Set(std::move(fault));
}

void SetAnonymousFilesForTesting(bool allowed)
{
    gNoAnonymousFiles.store(!allowed);
}

void TTempFile::Commit(bool flush)
{
    try {
        Place(flush, false);
        if (!FTempName.empty() && ::renameat(FDir, FTempName.c_str(), FDir, FName.c_str()) != 0)
            throw EWriteError(SystemError(FShown));
    } catch (...) {
        Discard();
        throw;
    }
    FTempName.clear();
    Discard();
}

std::string TTempFile::Hold()
{
    std::string hidden;
    try {
        Place(false, true);
    } catch (...) {
        Discard();
        throw;
    }
    hidden = std::move(FTempName);
    FTempName.clear();
    Discard();
    return hidden;
}

void TTempFile::Place(bool flush, bool hidden)
{
    const int fd = FStream->Fd();
    {
        if (gCommitFault.IsSet() && gCommitFault(FName)) {
            errno = EIO;
            throw EWriteError(SystemError(FShown));
        }
        if (!FContent.empty()) {
            FStream->WriteBuffer(FContent.data(), static_cast<std::int64_t>(FContent.size()));
            FContent.clear();
        }
        const mode_t fresh = 0666 & ~ProcessUmask();
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        bool linked = false;
        if (!flush && !hidden && FTempName.empty()) {
            // Most extracted files are new: set up as one and linked straight
            // to the name, with no look at the name first. When something is
            // there after all, the link fails and the file takes over the
            // mode and owner of what it replaces below.
            const mode_t mode = FMode >= 0 ? static_cast<mode_t>(FMode) : ApplyAttr(fresh, FAttr);
            if (mode != fresh && ::fchmod(fd, mode) != 0)
                throw EWriteError(SystemError(FShown));
            if (FToUnix)
                if (const std::optional<std::int64_t> t = FToUnix(FTime))
                    SetFileMTime(fd, *t);
            linked = ::linkat(AT_FDCWD, self.c_str(), FDir, FName.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST)
                throw EWriteError(SystemError(FShown));
        }
        if (!linked) {
            // The mode of the file being replaced, or a new file's.
            struct stat old {};
            const bool replacing =
                ::fstatat(FDir, FName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
            // Set-user-ID and set-group-ID were given to the old content,
            // never to what takes its place. The new content stays the
            // runner's: the owner of what it replaces (maybe a file planted
            // by another user) is never given it, and keeps of the old mode
            // only what a new file would have too.
            mode_t mode = replacing ? (old.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) : fresh;
            if (replacing && old.st_uid != ::geteuid())
                mode &= fresh;
            if (::fchmod(fd, FMode >= 0 ? static_cast<mode_t>(FMode) : ApplyAttr(mode, FAttr)) != 0)
                throw EWriteError(SystemError(FShown));
            if (FToUnix)
                if (const std::optional<std::int64_t> t = FToUnix(FTime))
                    SetFileMTime(fd, *t);
            if (flush && ::fsync(fd) != 0)
                throw EWriteError(SystemError(FShown));
            if (FTempName.empty()) {
                if (!replacing && !hidden) {
                    linked = ::linkat(AT_FDCWD, self.c_str(), FDir, FName.c_str(), AT_SYMLINK_FOLLOW) == 0;
                    if (!linked && errno != EEXIST)
                        throw EWriteError(SystemError(FShown));
                }
                // Something is at the final name: link under a hidden name,
                // then rename over it in one step.
                for (int attempt = 0; !linked && attempt < 100 && FTempName.empty(); ++attempt) {
                    std::string temp = HiddenName(FName);
                    if (::linkat(AT_FDCWD, self.c_str(), FDir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                        FTempName = std::move(temp);
                    else if (errno != EEXIST)
                        throw EWriteError(SystemError(FShown));
                }
                if (!linked && FTempName.empty())
                    throw EWriteError(SystemError(FShown));
            }
        }
        FStream->Close();
        FStream.reset();
    }
}

void TTempFile::Unname() noexcept
{
    if (!FTempName.empty()) {
        ::unlinkat(FDir, FTempName.c_str(), 0);
        FTempName.clear();
    }
}

void TTempFile::Discard() noexcept
{
    FContent.clear();
    FStream.reset();
    Unname();
    if (FOwnedDir >= 0)
        ::close(FOwnedDir);
    FOwnedDir = -1;
    FDir = -1;
}

std::string DirectoryPart(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::optional<std::string> ResolveLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || n >= static_cast<ssize_t>(target.size()))
            return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        current = target.starts_with('/') ? target : DirectoryPart(current) + target;
    }
    return std::nullopt;
}

}  // namespace zabalko::platform
