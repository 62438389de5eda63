// Jobs on requests: a request runs its job with its own arguments, reads
// and changes none of the job's properties, and gives what the same
// arguments as properties give.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "memory_stream.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

// Packs, tests, renames, lists and unpacks one archive, r.zlb, through request objects, while the
// job's own properties name missing paths and another password. A job that read a property in
// place of its request would therefore end with the wrong outcome or content. Each test stores
// outcomes from finish handlers in optionals, and Await starts a job and pumps until its outcome
// is in. ExpectPropertiesAsSet then compares the properties with what SetUp gave them, so it fits
// only tests that set none of them afterwards.
class Requests : public EngineTest {
protected:
    void SetUp() override
    {
        WriteFile(scratch / "src/a.txt", "alpha");
        WriteFile(scratch / "src/sub/b.bin", Bytes(200000, false, 2));
        // Properties that would fail every job, left as they are by every
        // request.
        z.SetArchiveFile(scratch / "no/such/folder/x.zlb");
        z.SetFilesToCompress({scratch / "none.txt"});
        z.SetExtractDir(scratch / "no/such/folder/out");
        z.SetFilesToExtract({"nothing"});
        z.SetFilesToDelete({"nothing"});
        z.SetPassWord("wrong");
    }
    void ExpectPropertiesAsSet()
    {
        EXPECT_EQ(z.ArchiveFile(), scratch / "no/such/folder/x.zlb");
        EXPECT_EQ(z.FilesToCompress(), TStrings{scratch / "none.txt"});
        // The folder was set without a closing slash and reads back with one.
        EXPECT_EQ(z.ExtractDir(), scratch / "no/such/folder/out/");
        EXPECT_EQ(z.FilesToExtract(), TStrings{"nothing"});
        EXPECT_EQ(z.FilesToDelete(), TStrings{"nothing"});
        EXPECT_EQ(z.PassWord(), "wrong");
    }
    // Starts `start` and pumps until `result` is set and the component idle.
    template <class Result>
    Result Await(std::optional<Result>& result, const std::function<void()>& start)
    {
        // Tests use one optional for several jobs; an outcome left from the last job would satisfy
        // the wait too early.
        result.reset();
        start();
        // The outcome alone is not enough: the component must be idle too before the next job
        // starts or the handlers' captured locals go away.
        PumpUntil([&] { return result.has_value() && !z.Threaded(); });
        return result.value_or(Result{});
    }
    // Only builds the request; nothing runs until it is passed to Start. With src as the base,
    // src/a.txt is stored as a.txt, the name the rename below relies on.
    TPackRequest Pack() const
    {
        return {.Archive = scratch / "r.zlb",
                .Files = {scratch / "src/a.txt", scratch / "src/sub/b.bin"},
                .BaseDir = scratch / "src",
                .PassWord = "heslo"};
    }
};

// The steps depend on their order: the archive packed first is tested, then its entry is renamed,
// and the listing and both unpacks expect the new name.
TEST_F(Requests, EveryJobRunsOnItsRequestAndLeavesThePropertiesAlone)
{
    std::optional<TCompressResults> packed;
    std::optional<TDeCompressResults> unpacked;
    std::optional<TTestResults> tested;
    std::optional<TOutcomeKind> updated;
    std::optional<TInfoResults> listed;
    TFilesSpec entries;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { packed = r; });
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { unpacked = r; });
    z.SetOnTestFinish([&](TZabalko&, TTestResults r, bool) { tested = r; });
    z.SetOnUpdateFinish([&](TZabalko&, TOutcomeKind r, bool) { updated = r; });
    z.SetOnListFinish([&](TZabalko&, TInfoResults r, TFilesSpec& list, bool) {
        listed = r;
        // The handler gets the list by reference and may take its content, which is read after the
        // pump ends.
        entries = std::move(list);
    });

    EXPECT_EQ(Await(packed, [&] { z.Start(Pack()); }), crOK) << z.LastFailureText();
    EXPECT_EQ(Await(tested, [&] { z.Start(TTestRequest{.Archive = scratch / "r.zlb", .PassWord = "heslo"}); }), trOK);
    EXPECT_EQ(Await(updated,
                    [&] {
                        z.Start(TUpdateRequest{.Archive = scratch / "r.zlb",
                                               .Renames = {{"a.txt", "c.txt"}},
                                               .PassWord = "heslo"});
                    }),
              ocDone)
        << z.LastFailureText();
    EXPECT_EQ(Await(listed, [&] { z.Start(TListRequest{.Archive = scratch / "r.zlb", .PassWord = "heslo"}); }), irOK);
    ASSERT_EQ(entries.size(), 2u);
    // The renamed entry keeps its place as the first of the two.
    EXPECT_EQ(entries[0].FullName, "c.txt");
    EXPECT_EQ(Await(unpacked,
                    [&] {
                        z.Start(TUnpackRequest{.Archive = scratch / "r.zlb",
                                               .Target = scratch / "out",
                                               .Names = {"sub"},
                                               .PassWord = "heslo"});
                    }),
              drOK)
        << z.LastFailureText();
    EXPECT_EQ(ReadFile(scratch / "out/sub/b.bin"), Bytes(200000, false, 2));
    EXPECT_FALSE(Exists(scratch / "out/c.txt"));

    TFilesSpec now;
    // This call and UnpackToStream return their outcome directly, so neither needs a handler or
    // Await.
    EXPECT_EQ(z.ListNow({.Archive = scratch / "r.zlb", .PassWord = "heslo"}, now), irOK);
    EXPECT_EQ(now.size(), 2u);
    MemoryStream content;
    EXPECT_EQ(z.UnpackToStream({.Archive = scratch / "r.zlb", .Names = {"c.txt"}, .PassWord = "heslo"}, content),
              drOK);
    EXPECT_EQ(content.Data, "alpha");
    ExpectPropertiesAsSet();
}

// An update's Into puts what it adds below a folder of the archive, files
// and folders alike; a folder that is no name an unpack takes changes
// nothing.
TEST_F(Requests, AnUpdatePutsWhatItAddsIntoAFolder)
{
    std::optional<TCompressResults> packed;
    std::optional<TOutcomeKind> updated;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { packed = r; });
    z.SetOnUpdateFinish([&](TZabalko&, TOutcomeKind r, bool) { updated = r; });
    TPackRequest pack = Pack();
    // With no password of its own the request takes the property's, "wrong". The updates and
    // listings below leave it out as well, so all of them agree.
    pack.PassWord.reset();
    pack.Files = {scratch / "src/a.txt"};
    ASSERT_EQ(Await(packed, [&] { z.Start(pack); }), crOK);
    WriteFile(scratch / "more/new.txt", "new");
    WriteFile(scratch / "more/dir/deep.txt", "deep");
    const std::string before = ReadFile(scratch / "r.zlb");
    // The first two spellings must give the same entry names, despite the outer slashes and the
    // backslash; the third climbs out of the archive and is refused.
    for (const char* into : {"docs/sub", "/docs\\sub/", "docs/../.."}) {
        // Names are taken relative to BaseDir and then put below Into: more/dir/deep.txt becomes
        // dir\deep.txt, then docs\sub\dir\deep.txt. The added folder itself shows up as no entry
        // of its own in the listing.
        TUpdateRequest update{.Archive = scratch / "r.zlb",
                              .Add = {scratch / "more/new.txt", scratch / "more/dir/", scratch / "more/dir/deep.txt"},
                              .BaseDir = scratch / "more",
                              .StoreUnixFacts = true,
                              .Into = into};
        const bool refused = std::string(into).find("..") != std::string::npos;
        EXPECT_EQ(Await(updated, [&] { z.Start(update); }), refused ? ocFailed : ocDone) << into;
        TFilesSpec now;
        ASSERT_EQ(z.ListNow({.Archive = scratch / "r.zlb"}, now), irOK);
        std::vector<std::string> names;
        for (const TFileSpec& e : now)
            names.push_back(e.FullName);
        const std::vector<std::string> expected =
            refused ? std::vector<std::string>{"a.txt"}
                    : std::vector<std::string>{"a.txt", "docs\\sub\\new.txt", "docs\\sub\\dir\\deep.txt"};
        EXPECT_EQ(names, expected) << into;
        // Puts the one-entry archive back, so that no round sees what an earlier one added.
        WriteFile(scratch / "r.zlb", before);
    }
    ExpectPropertiesAsSet();
}

// The properties are a request: the same arguments give the same archive
// and the same outcome either way, and a request without a password takes
// the property's.
TEST_F(Requests, ThePropertiesMakeTheSameRequest)
{
    TPackRequest request = Pack();
    request.PassWord.reset();
    z.SetPassWord("");
    std::optional<TCompressResults> packed;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { packed = r; });
    EXPECT_EQ(Await(packed, [&] { z.Start(request); }), crOK);
    // Read now, because the run from the properties writes to the same path.
    const std::string byRequest = ReadFile(scratch / "r.zlb");

    z.SetArchiveFile(request.Archive);
    z.SetFilesToCompress(request.Files);
    z.SetBaseDir(request.BaseDir);
    // PackRequest shows the request the properties amount to, here with the closing slash that
    // SetBaseDir was not given.
    EXPECT_EQ(z.PackRequest().BaseDir, scratch / "src/");
    EXPECT_EQ(Await(packed, [&] { z.Compress(); }), crOK);
    EXPECT_EQ(ReadFile(scratch / "r.zlb"), byRequest);

    z.SetPassWord("heslo");
    // The request still has no password, so this archive is made with the property's new one.
    EXPECT_EQ(Await(packed, [&] { z.Start(request); }), crOK);
    TFilesSpec list;
    // A password set in the request is used even when it does not open the archive; only one left
    // out, as in the next call, falls back to the property.
    EXPECT_EQ(z.ListNow({.Archive = request.Archive, .PassWord = ""}, list), irBadPassword);
    EXPECT_EQ(z.ListNow({.Archive = request.Archive}, list), irOK);
}

}  // namespace
