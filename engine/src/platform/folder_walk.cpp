// The walk below a folder: one listing per folder, whose entry types spare
// a look at anything but links.
#include "zabalko/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zabalko {

namespace {

// `dirFd` is the folder `dir` open (owned here): each folder below is
// opened from the one holding it, never through a link, so that a folder
// swapped for a link while the walk goes on is not entered.
TWalkResult Walk(int dirFd, const std::string& dir, std::vector<std::string>& below, TWalkFailure& failure,
                 const TWalkKinds& kinds, const std::function<bool()>& stopped, std::vector<std::string>& skipped)
{
    const auto failed = [&](const std::string& at) {
        failure.Where = at;
        failure.Error = errno;
        return wrFailed;
    };
    // A folder the rest of the system cannot name by its path is told as
    // the system would tell it.
    if (dirFd >= 0 && dir.size() >= PATH_MAX) {
        ::close(dirFd);
        dirFd = -1;
        errno = ENAMETOOLONG;
    }
    DIR* listing = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr;
    if (!listing) {
        const int error = errno;
        if (dirFd >= 0)
            ::close(dirFd);
        errno = error;
        return failed(dir);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    for (;;) {
        if (stopped && stopped())
            return wrStopped;
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
            return errno == 0 ? wrOK : failed(dir);
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = prefix + std::string(name);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;  // gone since the listing
                return failed(path);
            }
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_UNKNOWN;
        }
        if (type == DT_REG) {
            below.push_back(path);
        } else if (type == DT_DIR) {
            if (kinds.Folders)
                below.push_back(path + '/');
            const int sub = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const TWalkResult result = Walk(sub, path, below, failure, kinds, stopped, skipped);
            if (result != wrOK)
                return result;
        } else if (type == DT_LNK && kinds.LinksAsLinks) {
            below.push_back(path);
        } else if (type == DT_LNK) {
            struct stat st {};
            if (::fstatat(::dirfd(listing), entry->d_name, &st, 0) == 0) {
                if (S_ISREG(st.st_mode))
                    below.push_back(path);
                else if (S_ISDIR(st.st_mode))
                    skipped.push_back(path);
            } else if (errno == ENOENT) {
                skipped.push_back(path);
            } else {
                return failed(path);
            }
        }
    }
}

}  // namespace

TWalkResult EntriesBelow(const std::string& dir, std::vector<std::string>& entries, TWalkFailure& failure,
                         const TWalkKinds& kinds, const std::function<bool()>& stopped,
                         std::vector<std::string>* skipped)
{
    std::vector<std::string> below, left;
    // The folder given is the user's choice: links on its way are followed.
    const int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const TWalkResult result = Walk(top, dir, below, failure, kinds, stopped, left);
    if (result != wrOK)
        return result;
    std::sort(below.begin(), below.end());
    entries.insert(entries.end(), below.begin(), below.end());
    if (skipped) {
        std::sort(left.begin(), left.end());
        skipped->insert(skipped->end(), left.begin(), left.end());
    }
    return wrOK;
}

TWalkResult FilesBelow(const std::string& dir, std::vector<std::string>& files, TWalkFailure& failure,
                       const std::function<bool()>& stopped, std::vector<std::string>* skipped)
{
    return EntriesBelow(dir, files, failure, {}, stopped, skipped);
}

}  // namespace zabalko
