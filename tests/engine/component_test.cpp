// The component's surface: initial values and the property rules.
#include <gtest/gtest.h>

#include "core/component.h"
#include "test_support.h"

using namespace zabalko;

namespace {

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
        TZabalko z;
        z.SetOnCompressFinish([&](TZabalko&, TCompressResults, bool) { ++events; });
        z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults, bool) { ++events; });
    }
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(boxes.Shown.empty());
}

}  // namespace
