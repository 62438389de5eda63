// What a run replaces keeps what protected it: the archive and extracted
// files keep the mode of the file they replace, a new file gets the umask's
// mode, and a link at the archive's name is followed. The new content is
// always the runner's: a file of another user (perhaps planted there for the
// run to fill) gives it no owner and no wider mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;
namespace fs = std::filesystem;

namespace {

struct Facts {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

Facts FactsOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

constexpr uid_t kNobody = 65534;

struct ReplaceCase {
    const char* name;
    bool packing;       // the archive is replaced; else an extracted file
    bool existing;      // a file is there before the run
    mode_t mode;        // its mode
    bool otherOwner;    // owned by another user (root only)
};

class Replace : public EngineTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(Replace, KeepsTheModeOfWhatItReplacesAndNeverGivesItAway)
{
    const ReplaceCase& c = GetParam();
    if (c.otherOwner && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    WriteFile(scratch / "src/file.txt", "new content");
    const std::string archive = scratch / "a.zlb";
    const std::string replaced = c.packing ? archive : scratch / "out/file.txt";
    if (!c.packing) {
        z.SetArchiveFile(archive);
        z.SetFilesToCompress({scratch / "src/file.txt"});
        ASSERT_EQ(Pack(z), crOK);
    }
    if (c.existing) {
        WriteFile(replaced, "old");
        ASSERT_EQ(::chmod(replaced.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(replaced.c_str(), kNobody, kNobody), 0);
        }
    }

    z.SetArchiveFile(archive);
    z.SetFilesToCompress({scratch / "src/file.txt"});
    z.SetExtractDir(scratch / "out");
    ASSERT_EQ(c.packing ? Pack(z) == crOK : Unpack(z) == drOK, true);

    const Facts after = FactsOf(replaced);
    // Set-user-ID and set-group-ID belong to the content they were given to.
    const mode_t fresh = 0666 & ~CurrentUmask();
    const mode_t kept = c.mode & ~mode_t(S_ISUID | S_ISGID);
    const mode_t expected = !c.existing ? fresh : c.otherOwner ? kept & fresh : kept;
    EXPECT_EQ(after.mode, expected) << std::oct << after.mode;
    EXPECT_EQ(after.uid, ::geteuid());
    EXPECT_EQ(after.gid, ::getegid());
    EXPECT_EQ(ReadFile(replaced) == "new content", !c.packing);
}

const ReplaceCase kReplaceCases[] = {
    {"archive_0600_stays_0600", true, true, 0600, false},
    {"archive_0640_of_another_user_becomes_ours", true, true, 0640, true},
    {"archive_0666_of_another_user_becomes_ours_and_narrower", true, true, 0666, true},
    {"new_archive_takes_the_umask", true, false, 0, false},
    {"extracted_over_0600_stays_0600", false, true, 0600, false},
    {"extracted_over_0600_of_another_user_becomes_ours", false, true, 0600, true},
    {"extracted_over_0666_planted_by_another_user_becomes_ours_and_narrower", false, true, 0666, true},
    {"new_extracted_file_takes_the_umask", false, false, 0, false},
    {"extracted_over_a_set_id_program_drops_the_set_id_bits", false, true, 06755, false},
    {"extracted_over_a_set_id_program_of_another_user_drops_them", false, true, 06755, true},
    {"archive_over_a_set_id_file_drops_the_set_id_bits", true, true, 06755, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, Replace, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceArchive, ALinkAtTheArchiveNameIsFollowedAndStays)
{
    Scratch scratch;
    BoxRecorder boxes;
    TZabalko z;
    z.SetThreadPriority(tpNormal);
    WriteFile(scratch / "src/file.txt", "content");
    WriteFile(scratch / "real/a.zlb", "old");
    ::chmod((scratch / "real/a.zlb").c_str(), 0600);
    ASSERT_EQ(::symlink("real/a.zlb", (scratch / "link.zlb").c_str()), 0);
    z.SetArchiveFile(scratch / "link.zlb");
    z.SetFilesToCompress({scratch / "src/file.txt"});
    ASSERT_EQ(Pack(z), crOK);

    struct stat st {};
    ASSERT_EQ(::lstat((scratch / "link.zlb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(ReadFile(scratch / "real/a.zlb"), "old");
    EXPECT_EQ(FactsOf(scratch / "real/a.zlb").mode, 0600u);
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(scratch.Leftovers().empty());
}

}  // namespace

namespace {

// One unpack into a tree where some entries are new and some replace a
// user's file, with a folder that an earlier entry created and a later one
// comes back to; then the same stopped in the middle.
class MixedTarget : public EngineTest {
protected:
    void SetUp() override
    {
        for (const auto& [name, content] : kEntries)
            WriteFile(scratch / ("src/" + name), content);
        TStrings files;
        for (const auto& [name, content] : kEntries)
            files.push_back(scratch / ("src/" + name));
        z.SetFilesToCompress(files);
        z.SetArchiveFile(scratch / "a.zlb");
        ASSERT_EQ(Pack(z), crOK);
        WriteFile(scratch / "out/a/2.txt", "mine 2");
        ::chmod((scratch / "out/a/2.txt").c_str(), 0640);
        WriteFile(scratch / "out/c/6.txt", "mine 6");
        z.SetExtractDir(scratch / "out");
    }

    const std::vector<std::pair<std::string, std::string>> kEntries = {
        {"a/1.txt", "one"}, {"a/2.txt", "two"}, {"b/3.txt", "three"}, {"a/4.txt", "four"}, {"b/a/7.txt", "seven"},
        {"c/d/5.bin", Bytes(3 << 20, false, 5)}, {"c/6.txt", "six"}};
};

TEST_F(MixedTarget, NewAndReplacedFilesAndAFolderComeBackTo)
{
    ASSERT_EQ(Unpack(z), drOK);
    for (const auto& [name, content] : kEntries)
        EXPECT_EQ(ReadFile(scratch / ("out/" + name)), content) << name;
    EXPECT_EQ(FactsOf(scratch / "out/a/2.txt").mode, 0640u) << "a replaced file keeps its mode";
    EXPECT_EQ(FactsOf(scratch / "out/a/4.txt").mode, 0666u & ~CurrentUmask()) << "a new file has the umask's";
    EXPECT_FALSE(Exists(scratch / "out/b/4.txt"));
    EXPECT_FALSE(Exists(scratch / "out/a/7.txt")) << "b/a is not a";
}

TEST_F(MixedTarget, AStopInTheMiddleKeepsTheUsersLaterFiles)
{
    z.SetOnDeCompress([](TZabalko& sender, const std::string& file, std::int32_t filePos, auto...) {
        if (file.ends_with("5.bin") && filePos > 0)
            sender.Stop();
    });
    ASSERT_EQ(Unpack(z), drAborted);
    EXPECT_EQ(ReadFile(scratch / "out/a/1.txt"), "one");
    EXPECT_EQ(ReadFile(scratch / "out/a/2.txt"), "two");  // reached before the stop
    EXPECT_EQ(ReadFile(scratch / "out/a/4.txt"), "four");
    EXPECT_FALSE(Exists(scratch / "out/c/d/5.bin"));
    EXPECT_EQ(ReadFile(scratch / "out/c/6.txt"), "mine 6");  // not reached: the user's
}

// The worker runs ahead of the progress events, but what is in place after
// a handler stops, throws or pauses at a file's completion event is what it
// would be if the worker had waited for that event: that file and the ones
// before it, and no folder or file after it.
enum class HandlerAct { Stop, Throw, Pause };

struct ActCase {
    const char* name;
    HandlerAct act;
    TDeCompressResults outcome;
    bool itsFileInPlace;  // a/4.txt, whose completion event the handler acts on
};

class HandlerAtACompletion : public MixedTarget, public ::testing::WithParamInterface<ActCase> {};

TEST_P(HandlerAtACompletion, LeavesWhatAWaitingWorkerWould)
{
    const ActCase& c = GetParam();
    bool acted = false;
    z.SetOnDeCompress([&](TZabalko& sender, const std::string& file, std::int32_t filePos, std::int32_t fileSize, auto...) {
        if (acted || !file.ends_with("/4.txt") || filePos != fileSize)
            return;
        acted = true;
        // A slow host: the worker gets as far ahead as it may meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        switch (c.act) {
        case HandlerAct::Stop:
            sender.Stop();
            break;
        case HandlerAct::Throw:
            throw std::runtime_error("the host gave up");
        case HandlerAct::Pause:
            sender.Pause();
            break;
        }
    });
    std::optional<TDeCompressResults> result;
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
    std::atomic<bool> held{false};
    SetHeldHookForTesting([&] { held = true; });
    z.DeCompress();
    if (c.act == HandlerAct::Pause) {
        PumpUntil([&] { return held.load(); });
        // The worker holds: whatever it posted before goes through now.
        while (CheckSynchronize(0)) {
        }
        EXPECT_TRUE(z.Paused());
        EXPECT_TRUE(Exists(scratch / "out/a/4.txt")) << "in place while the run holds";
        EXPECT_FALSE(Exists(scratch / "out/b/a/7.txt")) << "the run holds before the next entry";
        EXPECT_FALSE(result.has_value());
        z.Resume();
    }
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    SetHeldHookForTesting({});
    EXPECT_EQ(*result, c.outcome);
    EXPECT_EQ(ReadFile(scratch / "out/a/1.txt"), "one");
    EXPECT_EQ(ReadFile(scratch / "out/a/2.txt"), "two");
    EXPECT_EQ(ReadFile(scratch / "out/b/3.txt"), "three");
    EXPECT_EQ(Exists(scratch / "out/a/4.txt"), c.itsFileInPlace);
    const bool all = c.outcome == drOK;
    EXPECT_EQ(Exists(scratch / "out/b/a"), all) << "the next entry's new folder";
    EXPECT_EQ(Exists(scratch / "out/c/d"), all);
    EXPECT_EQ(ReadFile(scratch / "out/c/6.txt"), all ? "six" : "mine 6");
    EXPECT_EQ(boxes.Shown.size(), c.act == HandlerAct::Throw ? 1u : 0u);
    if (c.act == HandlerAct::Throw) {
        EXPECT_EQ(z.LastFailureText(), "the host gave up");
    }
}

const ActCase kActCases[] = {
    {"stop", HandlerAct::Stop, drAborted, true},
    {"throw", HandlerAct::Throw, drError, false},
    {"pause_then_resume", HandlerAct::Pause, drOK, true},
};
INSTANTIATE_TEST_SUITE_P(Acts, HandlerAtACompletion, ::testing::ValuesIn(kActCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A run that ends at a file, however far the worker has read ahead, leaves
// the files before it in place, and nothing of it or after it: with and
// without a handler, with the files put in place on a thread of their own
// or on the worker.
struct EndCase {
    const char* name;
    bool handler;
    int threads;
};

class EndAtAFile : public EngineTest, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override
    {
        z.SetThreads(GetParam().threads);
        if (GetParam().handler)
            z.SetOnDeCompress([](auto&&...) {});
    }
    void TearDown() override
    {
        platform::SetCommitFaultForTesting({});
        SetEntryHookForTesting({});
        EngineTest::TearDown();
    }
};

// A file that fails to go in place: not even a folder made for a later
// entry stays, and the user's file of a later name stays.
TEST_P(EndAtAFile, ThatFailsToGoInPlace)
{
    // d0/f0.txt ... d9/f39.txt, four to a folder.
    FixtureArchive archive;
    for (int k = 0; k < 40; ++k)
        archive.Entries.push_back({"d" + std::to_string(k / 4) + "\\f" + std::to_string(k) + ".txt", "file " + std::to_string(k)});
    WriteFile(scratch / "a.zlb", ZlibCompress(FixtureContent(archive)));
    WriteFile(scratch / "out/d7/f30.txt", "mine");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetExtractDir(scratch / "out");

    // Unless the worker puts the file in place itself, the failure waits
    // until the worker has read well past it.
    std::mutex mutex;
    std::condition_variable cv;
    int entries = 0;
    std::thread::id worker;
    SetEntryHookForTesting([&] {
        std::lock_guard lock(mutex);
        ++entries;
        worker = std::this_thread::get_id();
        cv.notify_all();
    });
    platform::SetCommitFaultForTesting([&](const std::string& name) {
        if (name != "f10.txt")
            return false;
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() != worker)
            cv.wait(lock, [&] { return entries >= 30; });
        return true;
    });

    EXPECT_EQ(Unpack(z), drError);
    EXPECT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(z.LastFailureCause(), fcFile);
    EXPECT_EQ(z.LastFailureText(), "d2/f10.txt: " + std::string(std::strerror(EIO)));
    for (int k = 0; k < 40; ++k) {
        const std::string name = "out/d" + std::to_string(k / 4) + "/f" + std::to_string(k) + ".txt";
        if (k < 10)
            EXPECT_EQ(ReadFile(scratch / name), "file " + std::to_string(k)) << name;
        else if (k == 30)
            EXPECT_EQ(ReadFile(scratch / name), "mine");
        else
            EXPECT_FALSE(Exists(scratch / name)) << name;
    }
    EXPECT_TRUE(Exists(scratch / "out/d2")) << "made for the failing file";
    for (const char* later : {"out/d3", "out/d6", "out/d8", "out/d9"})
        EXPECT_FALSE(Exists(scratch / later)) << later;
}

// An entry that cannot be created, with no box to wait for.
TEST_P(EndAtAFile, ThatCannotBeCreated)
{
    FixtureArchive archive;
    for (int k = 0; k < 40; ++k)
        archive.Entries.push_back({"d\\f" + std::to_string(k) + ".txt", "file " + std::to_string(k)});
    archive.Entries.push_back({"blocked", "x"});
    archive.Entries.push_back({"after.txt", "after"});
    WriteFile(scratch / "a.zlb", ZlibCompress(FixtureContent(archive)));
    std::filesystem::create_directories(scratch / "out/blocked");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetExtractDir(scratch / "out");
    z.SetDisplayMessages(false);

    EXPECT_EQ(Unpack(z), drCannotCreateFile);
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(ReadFile(scratch / ("out/d/f" + std::to_string(k) + ".txt")), "file " + std::to_string(k)) << k;
    EXPECT_FALSE(Exists(scratch / "out/after.txt"));
}

const EndCase kEndCases[] = {
    {"two_threads", false, 2},
    {"two_threads_with_a_handler", true, 2},
    {"the_worker_alone", false, 1},
    {"the_worker_alone_with_a_handler", true, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, EndAtAFile, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What a run of this program killed at `folder` leaves there: the hidden
// names of files it had under way, from a process that is gone.
std::vector<std::string> LeftByAKilledRun(const std::string& folder, const std::vector<std::string>& names)
{
    const pid_t child = ::fork();
    if (child == 0) {
        platform::SetAnonymousFilesForTesting(false);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<platform::TTempFile> files(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            if (dir < 0 || !files[i].CreateAt(dir, names[i]))
                ::_exit(1);
        ::_exit(0);  // killed: nothing is discarded
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".zbk-") != std::string::npos)
            left.push_back(entry.path().string());
    return left;
}

std::vector<std::string> HiddenNamesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".zbk-") != std::string::npos)
            found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(EngineTest, ALaterRunRemovesWhatAKilledRunLeftAndNothingElse)
{
    WriteFile(scratch / "src/a.txt", "a");
    WriteFile(scratch / "src/sub/b.txt", "b");
    z.SetFilesToCompress({scratch / "src/a.txt", scratch / "src/sub/b.txt"});
    z.SetArchiveFile(scratch / "a.zlb");
    ASSERT_EQ(Pack(z), crOK);
    WriteFile(scratch / "out/sub/b.txt", "mine");

    std::vector<std::string> killed = LeftByAKilledRun(scratch / "out", {"a.txt", "c.txt", "d.txt"});
    const std::vector<std::string> inSub = LeftByAKilledRun(scratch / "out/sub", {"b.txt"});
    const std::vector<std::string> atArchive = LeftByAKilledRun(scratch.Dir(), {"a.zlb", "other.zlb"});
    ASSERT_EQ(killed.size(), 3u);
    ASSERT_EQ(inSub.size(), 1u);
    ASSERT_EQ(atArchive.size(), 2u);
    std::sort(killed.begin(), killed.end());

    // A link on its way to its name when the run was killed goes too, as
    // the link itself (what it leads to stays).
    ASSERT_EQ(::unlink(killed[1].c_str()), 0);
    WriteFile(scratch / "led-to.txt", "kept");
    ASSERT_EQ(::symlink((scratch / "led-to.txt").c_str(), killed[1].c_str()), 0);

    // What must stay: a user's file or link that only looks like one (its
    // check digit is wrong), the hidden file of a run still under way, and
    // what lies beside another archive's name.
    std::vector<std::string> staying;
    std::string lookalike = killed[0];
    lookalike.back() = lookalike.back() == '0' ? '1' : '0';
    WriteFile(lookalike, "a user's");
    staying.push_back(lookalike);
    std::string linkLookalike = killed[2];
    linkLookalike.back() = linkLookalike.back() == '0' ? '1' : '0';
    ASSERT_EQ(::symlink("a.txt", linkLookalike.c_str()), 0);
    staying.push_back(linkLookalike);
    for (const std::string& path : atArchive)
        if (path.find(".other.zlb.") != std::string::npos)
            staying.push_back(path);
    int wait[2], ready[2];
    ASSERT_EQ(::pipe(wait), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t running = ::fork();
    if (running == 0) {
        ::close(wait[1]);
        platform::SetAnonymousFilesForTesting(false);
        const int dir = ::open((scratch / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        platform::TTempFile file;
        const char ok = dir >= 0 && file.CreateAt(dir, "e.txt") ? 'y' : 'n';
        char go = 0;
        ::_exit(::write(ready[1], &ok, 1) == 1 && ::read(wait[0], &go, 1) >= 0 ? 0 : 1);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    for (const std::string& path : HiddenNamesIn(scratch / "out"))
        if (path.find(".e.txt.") != std::string::npos)
            staying.push_back(path);
    std::sort(staying.begin(), staying.end());

    z.SetExtractDir(scratch / "out");
    EXPECT_EQ(Unpack(z), drOK);
    ASSERT_EQ(Pack(z), crOK);
    ::close(wait[1]);
    ASSERT_EQ(::waitpid(running, nullptr, 0), running);

    EXPECT_EQ(HiddenNamesIn(scratch.Dir()), staying);
    EXPECT_EQ(ReadFile(scratch / "out/sub/b.txt"), "b");
    EXPECT_EQ(ReadFile(lookalike), "a user's");
    EXPECT_EQ(ReadFile(scratch / "led-to.txt"), "kept");
    for (const std::string& path : staying)
        ::unlink(path.c_str());
}

}  // namespace
