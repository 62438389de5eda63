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
#include <cstring>
#include <vector>

namespace zabalko::platform {

using namespace detail;

// --- The target folder of an extraction ---------------------------------------------

bool detail::SplitFolder(std::string_view relDir, std::vector<std::string_view>& parts)
{
    for (std::size_t start = 0; start <= relDir.size();) {
        std::size_t end = relDir.find('/', start);
        if (end == std::string_view::npos)
            end = relDir.size();
        const std::string_view part = relDir.substr(start, end - start);
        start = end + 1;
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    return true;
}

namespace {

constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

TTestSeam<void()> gFolderMade;

}  // namespace

void SetFolderMadeForTesting(std::function<void()> made)
{
    gFolderMade.Set(std::move(made));
}

TTargetDir::TTargetDir() : FNodes(1) {}

TTargetDir::~TTargetDir()
{
    for (const TFolderId id : FKept)
        ::close(FNodes[id].Fd);
    if (FNodes[0].Fd >= 0)
        ::close(FNodes[0].Fd);
}

bool TTargetDir::Open(const std::string& dir)
{
    FNodes[0].Fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return FNodes[0].Fd >= 0;
}

std::string TTargetDir::ChildKey(TFolderId parent, std::string_view name)
{
    std::string key(sizeof parent, '\0');
    std::memcpy(key.data(), &parent, sizeof parent);
    key += name;
    return key;
}

std::uint64_t TTargetDir::FileKey(TFolderId parent, std::string_view name)
{
    return std::hash<std::string_view>{}(name) * 0x9E3779B97F4A7C15ULL ^ parent;
}

std::optional<TTargetDir::TFolderId> TTargetDir::Child(TFolderId parent, std::string_view name) const
{
    const auto it = FChildren.find(ChildKey(parent, name));
    return it == FChildren.end() ? std::nullopt : std::optional<TFolderId>(it->second);
}

TTargetDir::TFolderId TTargetDir::AddChild(TFolderId parent, std::string_view name)
{
    if (const std::optional<TFolderId> known = Child(parent, name))
        return *known;
    const auto id = static_cast<TFolderId>(FNodes.size());
    FNodes.push_back({.Parent = parent, .Name = std::string(name)});
    FChildren.emplace(ChildKey(parent, name), id);
    return id;
}

void TTargetDir::Keep(TFolderId id, int fd)
{
    if (FKept.size() >= kKeptFolders) {
        // A tree wider than the cache: start it afresh rather than keep
        // descriptors without end.
        for (const TFolderId kept : FKept) {
            ::close(FNodes[kept].Fd);
            FNodes[kept].Fd = -1;
        }
        FKept.clear();
    }
    FNodes[id].Fd = fd;
    FKept.push_back(id);
}

std::optional<TTargetDir::TFolderId> TTargetDir::Find(std::string_view relDir) const
{
    std::vector<std::string_view> parts;
    if (!SplitFolder(relDir, parts))
        return std::nullopt;
    TFolderId at = 0;
    for (const std::string_view part : parts) {
        const std::optional<TFolderId> child = Child(at, part);
        if (!child)
            return std::nullopt;
        at = *child;
    }
    return at;
}

bool TTargetDir::Made(std::string_view relDir) const
{
    const std::optional<TFolderId> id = Find(relDir);
    return id && FNodes[*id].Made;
}

int TTargetDir::Folder(std::string_view relDir, const std::function<void()>& beforeForget,
                       const std::function<void(TFolderId)>& made,
                       const std::function<void(int dirFd, const std::string& name)>& beforeMake)
{
    // ".." is refused outright.
    std::vector<std::string_view> parts;
    if (!SplitFolder(relDir, parts))
        return -1;
    // The folders on the path this object knows, then the deepest of them
    // that it holds open: the walk goes on from there.
    std::vector<TFolderId> path{0};
    path.reserve(parts.size() + 1);
    for (const std::string_view part : parts) {
        const std::optional<TFolderId> child = Child(path.back(), part);
        if (!child)
            break;
        path.push_back(*child);
    }
    std::size_t depth = path.size() - 1;
    while (FNodes[path[depth]].Fd < 0)
        --depth;
    int current = FNodes[path[depth]].Fd;
    if (depth < parts.size() && FKept.size() + (parts.size() - depth) > kKeptFolders && beforeForget)
        beforeForget();

    for (; depth < parts.size(); ++depth) {
        const std::string part(parts[depth]);
        const TFolderId parent = path[depth];
        const bool known = depth + 1 < path.size();
        // Beneath a folder this run made, only this run makes anything.
        const bool makeFirst =
            FMadeAll && FNodes[parent].Made && !known && !FTakenFiles.contains(FileKey(parent, part));
        int next = -1;
        std::optional<TFolderId> id;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (makeFirst || attempt > 0) {
                if (beforeMake)
                    beforeMake(current, part);
                // The owner's alone until the run has read the whole
                // archive, which tells the folder's mode last (see
                // SettleMadeFolders): never wider in between.
                if (::mkdirat(current, part.c_str(), 0700) == 0) {
                    id = AddChild(parent, part);
                    FNodes[*id].Made = true;
                    NoteTaken();
                    gFolderMade.CallIfSet();
                    if (made)
                        made(*id);
                } else if (errno != EEXIST) {
                    break;
                }
            }
            // O_NOFOLLOW with O_DIRECTORY refuses a link (ELOOP) and
            // anything else than a folder (ENOTDIR).
            next = ::openat(current, part.c_str(), kFolderOpen);
            if (next >= 0 || errno != ENOENT)
                break;
        }
        if (next < 0)
            return -1;
        if (!id)
            id = AddChild(parent, part);
        Keep(*id, next);
        if (known)
            path[depth + 1] = *id;
        else
            path.push_back(*id);
        current = next;
    }
    FLast = path.back();
    FLastMade = FMadeAll && FNodes[FLast].Made;
    if (!FLastMade && !FNodes[FLast].Swept && FSwept < kMadeNames) {
        FNodes[FLast].Swept = true;
        ++FSwept;
        SweepLeftovers(current);
    }
    return current;
}

bool TTargetDir::SurelyFree(const std::string& name) const
{
    return FLastMade && FMadeAll && !Child(FLast, name) && !FTakenFiles.contains(FileKey(FLast, name));
}

void TTargetDir::NoteFile(const std::string& name)
{
    if (FLastMade && FMadeAll) {
        FTakenFiles.insert(FileKey(FLast, name));
        NoteTaken();
    }
}

void TTargetDir::NoteTaken()
{
    // Past the bound, nothing is taken as surely free any more; the folders
    // made stay known (Made).
    if (FMadeAll && ++FTaken >= kMadeNames) {
        FMadeAll = false;
        FTakenFiles.clear();
    }
}

void TTargetDir::Unmake(TFolderId id)
{
    TNode& node = FNodes[id];
    const int parent = FNodes[node.Parent].Fd;
    if (parent < 0)
        return;
    if (node.Fd >= 0) {
        ::close(node.Fd);
        node.Fd = -1;
        std::erase(FKept, id);
    }
    if (::unlinkat(parent, node.Name.c_str(), AT_REMOVEDIR) == 0)  // fails when not empty: it stays
        node.Made = false;
}

int TTargetDir::OpenAgain(TFolderId id) const
{
    std::vector<TFolderId> chain;
    for (TFolderId at = id; at != 0; at = FNodes[at].Parent)
        chain.push_back(at);
    int current = ::dup(FNodes[0].Fd);
    for (auto it = chain.rbegin(); current >= 0 && it != chain.rend(); ++it) {
        const int next = ::openat(current, FNodes[*it].Name.c_str(), kFolderOpen);
        ::close(current);
        current = next;
    }
    return current;
}

void TTargetDir::SettleMadeFolders(const std::function<void(int dirFd, TFolderId folder)>& settle)
{
    // The folders that hold a made one, and what each holds of them.
    std::vector<bool> needed(FNodes.size(), false);
    needed[0] = true;
    for (TFolderId id = 1; id < FNodes.size(); ++id)
        if (FNodes[id].Made)
            for (TFolderId at = id; !needed[at]; at = FNodes[at].Parent)
                needed[at] = true;
    std::vector<std::vector<TFolderId>> holds(FNodes.size());
    for (TFolderId id = 1; id < FNodes.size(); ++id)
        if (needed[id])
            holds[FNodes[id].Parent].push_back(id);

    // Depth first, each folder after every folder below it, so that one
    // without write permission has received everything first. Only the
    // nearest kKeptFolders of the way down stay open; one closed on the way
    // is found again from the folder below it, a made one, through "..",
    // before that one gets its mode: till then it is its owner's alone, so
    // nobody else can have moved it elsewhere.
    struct TFrame {
        TFolderId Id;
        int Fd;
        std::size_t Next = 0;
    };
    std::vector<TFrame> way{{0, FNodes[0].Fd}};
    const auto close = [](int fd) {
        if (fd >= 0)
            ::close(fd);
    };
    try {
        while (!way.empty()) {
            TFrame& top = way.back();
            if (top.Next < holds[top.Id].size()) {
                const TFolderId child = holds[top.Id][top.Next++];
                const int fd = top.Fd < 0 ? -1 : ::openat(top.Fd, FNodes[child].Name.c_str(), kFolderOpen);
                if (fd < 0)
                    continue;  // gone, or no folder any more: left as it is
                way.push_back({child, fd});
                if (way.size() > kKeptFolders + 1) {
                    TFrame& far = way[way.size() - 1 - kKeptFolders];
                    if (far.Id != 0) {
                        close(far.Fd);
                        far.Fd = -1;
                    }
                }
                continue;
            }
            const TFrame done = top;
            way.pop_back();
            if (!way.empty() && way.back().Fd < 0)
                way.back().Fd = FNodes[done.Id].Made ? ::openat(done.Fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                                     : OpenAgain(way.back().Id);
            if (done.Id != 0 && FNodes[done.Id].Made)
                settle(done.Fd, done.Id);
            if (done.Id != 0)
                close(done.Fd);
        }
    } catch (...) {
        for (const TFrame& frame : way)
            if (frame.Id != 0)
                close(frame.Fd);
        throw;
    }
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
