// The target folder of an extraction: its folders opened one part at a
// time, never through a link, and what the run made there.
#include "platform/platform.h"
#include "platform/posix_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <algorithm>
#include <vector>

namespace zabalko::platform {

using namespace detail;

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

namespace {

// The parts of `relDir`, empty and "." ones skipped, and the normalised
// path they make; false for a ".." part.
bool SplitFolder(std::string_view relDir, std::vector<std::string_view>& parts, std::string& rel)
{
    for (std::size_t start = 0; start <= relDir.size();) {
        std::size_t end = relDir.find('/', start);
        if (end == std::string_view::npos)
            end = relDir.size();
        const std::string_view part = relDir.substr(start, end - start);
        start = end + 1;
        if (part == "..")
            return false;
        if (part.empty() || part == ".")
            continue;
        parts.push_back(part);
        if (!rel.empty())
            rel += '/';
        rel += part;
    }
    return true;
}

}  // namespace

std::string NormalFolder(std::string_view relDir)
{
    std::vector<std::string_view> parts;
    std::string rel;
    SplitFolder(relDir, parts, rel);
    return rel;
}

bool TTargetDir::Made(std::string_view relDir) const
{
    std::vector<std::string_view> parts;
    std::string rel;
    return SplitFolder(relDir, parts, rel) && !rel.empty() && FMade.contains(rel);
}

int TTargetDir::Folder(std::string_view relDir, const std::function<void()>& beforeForget,
                       const std::function<void(const std::string&)>& made,
                       const std::function<void(int dirFd, const std::string& name)>& beforeMake)
{
    // ".." is refused outright.
    std::vector<std::string_view> parts;
    std::string rel;
    if (!SplitFolder(relDir, parts, rel))
        return -1;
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
                if (!FOpenOnly && (makeFirst || attempt > 0)) {
                    if (beforeMake)
                        beforeMake(current, part);
                    // The owner's alone until the run has read the whole
                    // archive, which tells the folder's mode last (see
                    // SettleMadeFolders): never wider in between.
                    if (::mkdirat(current, part.c_str(), 0700) == 0) {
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
    // Every folder made is kept (Made); only the look-ups that spare a
    // look at the disk stop past the bound.
    if (folder)
        FMade.insert(rel);
    if (!FMadeAll)
        return;
    if (FTaken.size() >= kMadeNames) {
        FMadeAll = false;
        FTaken.clear();
        return;
    }
    FTaken.insert(std::hash<std::string>{}(rel));
}

void TTargetDir::SettleMadeFolders(const std::function<void(int dirFd, const std::string& rel)>& settle)
{
    // Each folder after every folder below it (the names in falling order:
    // a folder's name is a prefix of theirs, and its neighbours are its kin,
    // whose way is kept open), so that a folder without write permission
    // has received everything it holds.
    std::vector<std::string> made(FMade.begin(), FMade.end());
    std::sort(made.begin(), made.end(), std::greater<>());
    FOpenOnly = true;
    try {
        for (const std::string& rel : made)
            if (const int fd = Folder(rel); fd >= 0)
                settle(fd, rel);
    } catch (...) {
        FOpenOnly = false;
        throw;
    }
    FOpenOnly = false;
}

void TTargetDir::Unmake(const std::string& rel)
{
    FMade.erase(rel);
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
    // A link is replaced as a file would be, whatever it leads to: it is
    // never written through.
    if (S_ISLNK(st.st_mode))
        return true;
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
}

bool ExistsAt(int dirFd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace zabalko::platform
