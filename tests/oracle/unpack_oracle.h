// The judge of the extraction's concurrency: one archive unpacked one entry
// at a time on one thread (Threads 1, no progress handler) and every other
// way the component can take (a handler, a slow handler, a commit thread,
// boxes off) must give the same outcome, boxes in order, failure cause and
// text, and tree on disk. Shared by the engine's tests and a fuzz target.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zoracle {

struct Entry {
    std::string Name;  // as stored: ASCII, "\" separators
    std::string Data;
    std::int32_t Attr = 0x20;
    double Time = 45000.5;  // a time every file gets exactly back
    int Mode = -1;          // the Unix permission bits kept with it, or none
};

// A folder or a link of the record after the entries.
struct Fact {
    std::string Name;  // as stored
    bool Folder = true;
    int Mode = 0755;
    std::string Link;  // a link's text
};

// What goes wrong, and at which entry (At).
enum class Fault : std::uint8_t {
    None,
    CommitFails,    // the entry's file cannot be linked to its name (EIO)
    FullDisk,       // no file may grow past Limit bytes (RLIMIT_FSIZE)
    ReadOnlyThere,  // the target holds a read-only file of the entry's name
    FolderThere,    // the target holds a non-empty folder of the entry's name
    LinkAtFolder,   // the entry's first folder is a link to a folder outside the target
    Damaged,        // one byte of the compressed stream is changed (at Limit)
    StopAt,         // Stop is called as the entry begins
};
constexpr int kFaults = 8;

struct Case {
    std::vector<Entry> Entries;
    Fault What = Fault::None;
    std::size_t At = 0;
    std::int64_t Limit = 0;
    // The choice of entries and the keeping of existing files.
    std::vector<std::string> Chosen;
    std::vector<std::string> Excluded;
    bool KeepExisting = false;
    std::vector<Fact> Facts;  // after the entries
    // The archive is made by updates of this program: the entries with one
    // more, which a delete takes away again, then a file added.
    bool Updated = false;
};

// One way of running an extraction.
struct Way {
    const char* Name;
    int Threads;  // 2: a commit thread exists whatever the machine
    enum { NoHandler, Handler, SlowHandler } Events;
    bool Boxes;
    bool Anonymous;  // false: new files under hidden names, as without /proc
};
// The first is the reference: one entry at a time on one thread.
const std::vector<Way>& Ways();

struct Result {
    int Outcome = -1;
    std::vector<std::string> Boxes;  // caption and text of each, in order
    int Cause = 0;
    std::string Text;
    std::map<std::string, std::string> Tree;  // path below the scratch root -> what is there
    std::vector<std::string> NotFound;        // NotFoundInArchive
    std::vector<std::string> Kept;            // KeptFiles, below the target
};

// Unpacks `c` the way `w` says, in a fresh tree below `work`.
Result Unpack(const Case& c, const Way& w, const std::string& work);
// The file size limit of the process while it lives: a file system's own
// "disk full" for one process (EFBIG instead of ENOSPC), its signal ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::int64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FSaved {};
    sighandler_t FOldHandler;
};

// Runs every way; empty when all give the reference's result, else what
// differed first, with the case.
std::string Check(const Case& c, const std::string& work);
// A case of interacting entries drawn from bytes (a fuzzer's input or a
// seeded generator's).
Case Draw(const std::uint8_t* data, std::size_t size);
std::string Describe(const Case& c);

}  // namespace zoracle
