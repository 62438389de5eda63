// The files below a folder, as a host offers "a folder with all its files"
// to pack. The command line and the demo both walk this way, so that the
// same folder gives the same list, or the same failure, in both.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 1
#error "zabalko/folder_walk.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <functional>
#include <string>
#include <vector>

namespace zabalko {

enum TWalkResult {
    wrOK,       // every file below the folder is listed
    wrFailed,   // a folder or an entry could not be read: see TWalkFailure
    wrStopped,  // the `stopped` test said so
};

struct TWalkFailure {
    std::string Where;  // the path that could not be read
    int Error = 0;      // its errno
};

// Appends to `files` the regular files below `dir` at any depth, sorted by
// their bytes. A symbolic link counts as what it leads to: a link to a file
// is listed, a link that leads nowhere has nothing to pack and is left out,
// a link to a folder is not entered. A folder or entry that cannot be read
// fails the whole walk and `files` is left as it was: an archive must not
// silently miss part of a tree. `stopped`, when given, is asked between
// entries. `skipped`, when given, gets the links left out (to a folder, or
// leading nowhere), so that a host can say what it did not pack.
TWalkResult FilesBelow(const std::string& dir, std::vector<std::string>& files, TWalkFailure& failure,
                       const std::function<bool()>& stopped = {}, std::vector<std::string>* skipped = nullptr);

// What a walk lists besides regular files, for a component that stores
// Unix file facts (StoreUnixFacts).
struct TWalkKinds {
    // Every folder below, before what it holds, as its path with a "/" at
    // its end: a component that stores Unix file facts then knows it for a
    // folder without opening it.
    bool Folders = false;
    bool LinksAsLinks = false;  // a link as itself, whatever it leads to, never entered
};
// As above, with the folders and links that `kinds` asks for.
TWalkResult EntriesBelow(const std::string& dir, std::vector<std::string>& entries, TWalkFailure& failure,
                         const TWalkKinds& kinds, const std::function<bool()>& stopped = {},
                         std::vector<std::string>* skipped = nullptr);

}  // namespace zabalko
