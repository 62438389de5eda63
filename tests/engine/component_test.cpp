// The component's surface: initial values and the property rules.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "core/component.h"
#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;

namespace {

// Most of these tests set a property on a bare TZabalko and read it back, with no run and no disk.
// The last one starts a real pack on EngineTest's component, holds its worker in a start hook
// while the host changes the archive, list and level, then releases it and reads which archive was
// written.
TEST(Component, StartsWithItsInitialValues)
{
    TZabalko z;
    EXPECT_EQ(z.ArchiveFile(), "");
    EXPECT_EQ(z.PassWord(), "");
    EXPECT_EQ(z.ExtractDir(), "");
    EXPECT_EQ(z.CompressLevel(), clDefault);
    EXPECT_EQ(z.ThreadPriority(), tpIdle);
    EXPECT_TRUE(z.DisplayMessages());
    EXPECT_TRUE(z.FilesToCompress().empty());
    EXPECT_EQ(z.RunKind(), 0);
    EXPECT_FALSE(z.Paused());
    EXPECT_FALSE(z.Threaded());
}

TEST(Component, ExtractDirGainsOneTrailingSlash)
{
    // An empty folder stays empty: a slash added to it would turn it into the root. Spaces are
    // kept, so " /x " gains its slash after the last space.
    struct Row {
        const char* set;
        const char* read;
    } rows[] = {{"/out", "/out/"}, {"/out/", "/out/"}, {"/", "/"}, {"", ""}, {"rel", "rel/"}, {" /x ", " /x /"}};
    TZabalko z;
    for (const auto& r : rows) {
        z.SetExtractDir(r.set);
        EXPECT_EQ(z.ExtractDir(), r.read) << "'" << r.set << "'";
    }
}

TEST(Component, PassWordReadsBackWhateverBytesWereSet)
{
    TZabalko z;
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    // Held as zeros, such a password would read back short if the held form ended at its first
    // zero; key + key + "x" puts two of them before an ordinary byte.
    const std::string key(1, static_cast<char>(TZabalkoImpl::kPassWordKey));  // held as a zero byte
    for (const std::string& pw : {std::string("heslo"), std::string("Žluťoučký"), all, key, key + key + "x",
                                  std::string("a\0b", 3), std::string()}) {
        z.SetPassWord(pw);
        EXPECT_EQ(z.PassWord(), pw);
    }
    static_assert(TZabalkoImpl::kPassWordKey != 0);
}

TEST(Component, FilesToCompressCopiesTheGivenList)
{
    TZabalko z;
    TStrings mine = {"/a", "/b"};
    z.SetFilesToCompress(mine);
    mine.push_back("/c");
    mine[0] = "/changed";
    EXPECT_EQ(z.FilesToCompress(), (TStrings{"/a", "/b"}));
    z.FilesToCompress().push_back("/d");  // filled in place
    EXPECT_EQ(z.FilesToCompress().size(), 3u);
}

TEST(Component, DestroyingAComponentThatNeverRanFiresNothing)
{
    ztest::BoxRecorder boxes;
    int events = 0;
    {
        // The inner scope ends the component's life before the counters are read, so events fired
        // by its destructor would be counted.
        TZabalko z;
        z.SetOnCompressFinish([&](TZabalko&, TCompressResults, bool) { ++events; });
        z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults, bool) { ++events; });
    }
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(boxes.Shown.empty());
}

}  // namespace

namespace {

using namespace ztest;

// A run takes the properties as they are when it is started: what the
// host sets afterwards, even before the worker has taken the run up, is
// for the next run.
TEST_F(EngineTest, ARunKeepsThePropertiesItWasStartedWith)
{
    WriteFile(scratch / "a.txt", "first");
    WriteFile(scratch / "b.txt", "second");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "a.txt"});
    std::promise<void> changed;
    // A shared_future can be copied into the hook, and waiting on it again after the value is set
    // returns at once.
    std::shared_future<void> changedSeen = changed.get_future().share();
    SetStartHookForTesting([changedSeen] { changedSeen.wait(); });
    std::optional<TCompressResults> result;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    z.Compress();
    // The worker waits in the hook, before it claims the run.
    z.SetArchiveFile(scratch / "b.zlb");
    z.SetFilesToCompress({scratch / "b.txt"});
    z.SetCompressLevel(clNone);
    // Released only after the last setter; any earlier, the worker could claim the run before the
    // changes and the test would prove nothing.
    changed.set_value();
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    SetStartHookForTesting({});
    EXPECT_EQ(result, crOK);
    EXPECT_TRUE(Exists(scratch / "a.zlb"));
    EXPECT_FALSE(Exists(scratch / "b.zlb"));
    // The property still names b.zlb, which was never written, so it is set back before the
    // listing.
    z.SetArchiveFile(scratch / "a.zlb");
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FullName, "a.txt");
}

}  // namespace
