// POSIX implementation of the platform layer: files, attributes, times, free
// space and thread priorities.
#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cwctype>
#include <dirent.h>
#include <limits>
#include <signal.h>
#include <cstring>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>
#include <vector>

#include "zabalko/vocabulary.h"

namespace zabalko::platform {

// --- TFileStream ---------------------------------------------------------------

TFileStream::~TFileStream()
{
    if (FFd >= 0)
        ::close(FFd);
}

namespace {

// Repeats a read or write until `count` bytes have gone, the end of the file,
// or an error; returns the bytes that went.
template <class Buffer, class Op>
std::int64_t Transfer(Buffer* buffer, std::int64_t count, Op op)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = op(buffer + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

std::string SystemError(const std::string& name)
{
    // errno survives: the error thrown with this text takes it too.
    const int error = errno;
    const std::string text = std::strerror(error);
    std::string result = name.empty() ? text : name + ": " + text;
    errno = error;
    return result;
}

// A short count is the end of the file; an error is thrown with its cause.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    errno = 0;
    const std::int64_t done =
        Transfer(static_cast<char*>(buffer), count, [this](char* p, size_t n) { return ::read(FFd, p, n); });
    if (done < count && errno != 0)
        throw EReadError(SystemError(FName));
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    errno = 0;
    const std::int64_t done = Transfer(static_cast<const char*>(buffer), count,
                                       [this](const char* p, size_t n) { return ::write(FFd, p, n); });
    if (done < count)
        throw EWriteError(SystemError(FName));
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FFd, static_cast<off_t>(offset), whence);
    if (r < 0)
        throw EStreamError("Stream seek error");
    return r;
}

std::int64_t TFileStream::Size()
{
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        throw EStreamError("Stream size error");
    return st.st_size;
}

void TFileStream::Close()
{
    if (FFd < 0)
        return;
    int fd = FFd;
    FFd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw EWriteError(SystemError(FName));
}

std::unique_ptr<TFileStream> OpenRead(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    // O_NONBLOCK only guards the open against FIFOs; reads block as usual.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<TFileStream>(fd, path);
}

namespace {
std::int32_t AttrOf(const struct stat& st, const std::string& path);
}  // namespace

std::unique_ptr<TFileStream> OpenToPack(const std::string& path, TFileFacts& facts)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting; a regular file's
    // reads ignore it, and nothing else is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<TFileStream>(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return nullptr;
    facts.Regular = S_ISREG(st.st_mode);
    facts.Size = st.st_size;
    facts.Attr = AttrOf(st, path);
    facts.MTime = st.st_mtim.tv_sec;
    return file;
}

// --- TTempFile --------------------------------------------------------------------

namespace {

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
// left there when they were killed: regular files of this user whose writer
// runs no more (only those beside `only`, when it is given). Failures are
// ignored: whatever cannot be removed stays as it was.
void SweepLeftovers(int dirFd, const std::string& only = {})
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
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                st.st_uid == ::geteuid())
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

}  // namespace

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

bool TTempFile::Open(int dirFd, const std::string& name, const std::string& shown)
{
    FShown = shown;
    FAttr = -1;
    FTime.reset();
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
    const int fd = FStream->Fd();
    try {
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
        if (!flush && FTempName.empty()) {
            // Most extracted files are new: set up as one and linked straight
            // to the name, with no look at the name first. When something is
            // there after all, the link fails and the file takes over the
            // mode and owner of what it replaces below.
            const mode_t mode = ApplyAttr(fresh, FAttr);
            if (mode != fresh && ::fchmod(fd, mode) != 0)
                throw EWriteError(SystemError(FShown));
            if (FTime)
                SetFileMTime(fd, *FTime);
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
            // never to what takes its place.
            const mode_t mode = replacing ? (old.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID)) : fresh;
            if (replacing && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
                // Only root may give a file away: the new file stays ours.
            }
            if (::fchmod(fd, ApplyAttr(mode, FAttr)) != 0)
                throw EWriteError(SystemError(FShown));
            if (FTime)
                SetFileMTime(fd, *FTime);
            if (flush && ::fsync(fd) != 0)
                throw EWriteError(SystemError(FShown));
            if (FTempName.empty()) {
                if (!replacing) {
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
        if (!FTempName.empty() && ::renameat(FDir, FTempName.c_str(), FDir, FName.c_str()) != 0)
            throw EWriteError(SystemError(FShown));
    } catch (...) {
        Discard();
        throw;
    }
    FTempName.clear();
    Discard();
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

// --- The target folder of an extraction ---------------------------------------------

TTargetDir::~TTargetDir()
{
    for (const auto& [rel, fd] : FKept)
        ::close(fd);
    if (FRoot >= 0)
        ::close(FRoot);
}

bool TTargetDir::Open(const std::string& dir)
{
    FRoot = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return FRoot >= 0;
}

int TTargetDir::Kept(const std::string& rel) const
{
    if (rel.empty())
        return FRoot;
    const auto it = FKept.find(rel);
    return it == FKept.end() ? -1 : it->second;
}

void TTargetDir::Keep(const std::string& rel, int fd)
{
    if (FKept.size() >= kKeptFolders) {
        // A tree wider than the cache: start it afresh rather than keep
        // descriptors without end.
        for (const auto& [path, open] : FKept)
            ::close(open);
        FKept.clear();
    }
    FKept.emplace(rel, fd);
}

int TTargetDir::Folder(std::string_view relDir, const std::function<void()>& beforeForget,
                       const std::function<void(const std::string&)>& made,
                       const std::function<void(int dirFd, const std::string& name)>& beforeMake)
{
    // The parts, empty and "." ones skipped; ".." is refused outright.
    std::vector<std::string_view> parts;
    std::string rel;
    for (std::size_t start = 0; start <= relDir.size();) {
        std::size_t end = relDir.find('/', start);
        if (end == std::string_view::npos)
            end = relDir.size();
        const std::string_view part = relDir.substr(start, end - start);
        start = end + 1;
        if (part == "..")
            return -1;
        if (part.empty() || part == ".")
            continue;
        parts.push_back(part);
        if (!rel.empty())
            rel += '/';
        rel += part;
    }
    int current = Kept(rel);
    if (current < 0) {
        // The deepest folder on the path that this run already holds.
        std::vector<std::size_t> ends(parts.size() + 1, 0);  // where each prefix of rel ends
        for (std::size_t i = 0; i < parts.size(); ++i)
            ends[i + 1] = ends[i] + (i ? 1 : 0) + parts[i].size();
        std::size_t depth = parts.size();
        while (current < 0)
            current = Kept(rel.substr(0, ends[--depth]));
        if (FKept.size() + (parts.size() - depth) > kKeptFolders && beforeForget)
            beforeForget();

        for (; depth < parts.size(); ++depth) {
            const std::string part(parts[depth]);
            const std::string prefix = rel.substr(0, ends[depth + 1]);
            // Beneath a folder this run made, only this run makes anything.
            const bool makeFirst = FMadeAll && depth > 0 && FMade.contains(rel.substr(0, ends[depth])) &&
                                   !FTaken.contains(std::hash<std::string>{}(prefix));
            int next = -1;
            for (int attempt = 0; attempt < 2; ++attempt) {
                if (makeFirst || attempt > 0) {
                    if (beforeMake)
                        beforeMake(current, part);
                    if (::mkdirat(current, part.c_str(), 0777) == 0) {
                        NoteMade(prefix, true);
                        if (made)
                            made(prefix);
                    } else if (errno != EEXIST) {
                        break;
                    }
                }
                // O_NOFOLLOW with O_DIRECTORY refuses a link (ELOOP) and
                // anything else than a folder (ENOTDIR).
                next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (next >= 0 || errno != ENOENT)
                    break;
            }
            if (next < 0)
                return -1;
            Keep(prefix, next);
            current = next;
        }
    }
    FLastMade = FMadeAll && !rel.empty() && FMade.contains(rel);
    if (!FLastMade && FSwept.size() < kMadeNames && FSwept.insert(rel).second)
        SweepLeftovers(current);
    FLast = std::move(rel);
    return current;
}

bool TTargetDir::SurelyFree(const std::string& name) const
{
    return FLastMade && FMadeAll && !FTaken.contains(std::hash<std::string>{}(FLast + '/' + name));
}

void TTargetDir::NoteFile(const std::string& name)
{
    if (FLastMade)
        NoteMade(FLast + '/' + name, false);
}

void TTargetDir::NoteMade(const std::string& rel, bool folder)
{
    if (!FMadeAll)
        return;
    if (FTaken.size() >= kMadeNames) {
        FMadeAll = false;
        FMade.clear();
        FTaken.clear();
        return;
    }
    FTaken.insert(std::hash<std::string>{}(rel));
    if (folder)
        FMade.insert(rel);
}

void TTargetDir::Unmake(const std::string& rel)
{
    const std::size_t slash = rel.rfind('/');
    const int parent = Kept(slash == std::string::npos ? std::string() : rel.substr(0, slash));
    if (parent < 0)
        return;
    if (const auto it = FKept.find(rel); it != FKept.end()) {
        ::close(it->second);
        FKept.erase(it);
    }
    ::unlinkat(parent, rel.substr(slash + 1).c_str(), AT_REMOVEDIR);  // fails when not empty: it stays
}

std::string FoldedName(std::string_view name)
{
    // Unicode's lower case, from the C library's UTF-8 locale (the
    // process's own locale may be any); ASCII without it.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
            ++i;
            continue;
        }
        const std::size_t length = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool valid = length > 0 && i + length <= name.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid || !utf8) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        i += length;
        const auto lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
        if (lower < 0x80) {
            out += static_cast<char>(lower);  // the Kelvin sign is "k"
            continue;
        }
        if (lower < 0x800) {
            out += static_cast<char>(0xC0 | (lower >> 6));
        } else if (lower < 0x10000) {
            out += static_cast<char>(0xE0 | (lower >> 12));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (lower >> 18));
            out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    return out;
}

bool MayReplaceAt(int dirFd, const std::string& name)
{
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode) && ::fstatat(dirFd, name.c_str(), &st, 0) != 0)
        return true;  // a dangling link: the file replaces the link itself
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

bool ExistsAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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

// --- Threads --------------------------------------------------------------------

void NameCurrentThread(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
}

void NameThread(std::thread& thread, const char* name)
{
    ::pthread_setname_np(thread.native_handle(), name);
}

void SetCurrentThreadPriority(int level)
{
    // tpNormal keeps the ordinary nice 0; the levels around it keep their order.
    static const int kNice[] = {0, 10, 5, 0, -2, -5, -10};
    if (level < tpIdle || level > tpTimeCritical)
        return;
    sched_param param {};
    if (level == tpIdle) {
        ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
        return;
    }
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNice[level]);
}

}  // namespace zabalko::platform
