// The walk below a folder that the command line and the demo share.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_support.h"
#include "zabalko/folder_walk.h"

using namespace zabalko;
using namespace ztest;
namespace fs = std::filesystem;

namespace {

// The expected order is by byte value of the whole path: B (0x42) comes before the lower-case
// names, and ž, whose first UTF-8 byte is 0xC5, comes after "deeper" in the same folder.
TEST(FolderWalk, ListsEveryFileBelowSortedByItsBytes)
{
    Scratch s;
    WriteFile(s / "t/z.txt", "z");
    WriteFile(s / "t/B.txt", "B");
    WriteFile(s / "t/sub/deeper/.hidden", "h");
    WriteFile(s / "t/sub/ž.txt", "ž");
    WriteFile(s / "elsewhere/e.txt", "e");
    // A link's target is resolved from the folder the link lies in, so "z.txt" here means t/z.txt.
    ASSERT_EQ(::symlink("z.txt", (s / "t/link-to-z").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (s / "t/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../elsewhere", (s / "t/link-to-folder").c_str()), 0);
    // The list does not start empty, so the result also shows that the walk adds to what the
    // caller already holds.
    std::vector<std::string> files = {"kept"};
    TWalkFailure failure;
    std::vector<std::string> skipped;
    ASSERT_EQ(FilesBelow(s / "t", files, failure, {}, &skipped), wrOK);
    EXPECT_EQ(files, (std::vector<std::string>{"kept", s / "t/B.txt", s / "t/link-to-z", s / "t/sub/deeper/.hidden",
                                               s / "t/sub/ž.txt", s / "t/z.txt"}));
    EXPECT_EQ(skipped, (std::vector<std::string>{s / "t/dangling", s / "t/link-to-folder"})) << "the links left out";
}

TEST(FolderWalk, AFolderThatCannotBeReadFailsTheWalkAndAddsNothing)
{
    Scratch s;
    std::string deep = s / "t";
    // Each folder lies inside the one before, so reaching f.txt takes a walk 24 levels below t.
    for (int depth = 0; depth < 24; ++depth)
        deep += "/d" + std::to_string(depth);
    WriteFile(deep + "/f.txt", "x");
    WriteFile(s / "t/a.txt", "a");

    struct Row {
        const char* name;
        std::string dir;
        int error;
    } rows[] = {
        {"missing", s / "missing", ENOENT},
        {"a_file", s / "t/a.txt", ENOTDIR},
        {"too_few_descriptors", s / "t", EMFILE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> files = {"kept"};
        TWalkFailure failure;
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (row.error == EMFILE) {
            // Room for a few folders open at once, not for 24.
            const auto open = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
            // Only the soft limit is lowered. The hard limit stays as it was, so the process may
            // raise the soft one again afterwards.
            const rlimit few = {open + 4, saved.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        }
        // The limit holds for the whole process, so it goes back right after the walk, before the
        // checks and the next row.
        const TWalkResult result = FilesBelow(row.dir, files, failure);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(result, wrFailed);
        EXPECT_EQ(failure.Error, row.error);
        // The failure may lie deeper than the folder asked for, so only the start of its path is
        // fixed.
        EXPECT_TRUE(failure.Where.starts_with(row.dir)) << failure.Where;
        EXPECT_EQ(files, std::vector<std::string>{"kept"});
    }
}

TEST(FolderWalk, AStopEndsIt)
{
    Scratch s;
    for (int i = 0; i < 10; ++i)
        WriteFile(s / ("t/f" + std::to_string(i)), "x");
    int asked = 0;
    std::vector<std::string> files;
    TWalkFailure failure;
    // The third question is answered with true. The count staying at 3 shows that the walk does
    // not ask again after that, and the empty list that a stopped walk hands over nothing it had
    // found.
    EXPECT_EQ(FilesBelow(s / "t", files, failure, [&] { return ++asked == 3; }), wrStopped);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(files.empty());
}

}  // namespace
