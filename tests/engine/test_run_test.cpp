// The integrity test: a whole archive passes; every kind of damage, a wrong
// password and a stop give their own outcome; nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "test_support.h"

using namespace ztest;
namespace fs = std::filesystem;

namespace {

// One row of the integrity table: the archive is packed with the password "heslo", changed by
// `damage`, then read with `password`, and the remaining fields say what the run must report. A %s
// in `textStart` stands for the archive's path.
struct TestCase {
    const char* name;
    std::function<void(std::string& archive)> damage;  // changes the archive file's bytes
    const char* password;                               // set on the reader
    TTestResults result;
    const char* box;  // nullptr: none
    TFailureCause cause;
    const char* textStart;  // the start of LastFailureText
};

const char* const kDamaged = "Archív je poškozený.";

// The edits lean on how a zlib stream ends: its last four bytes are the Adler-32 of the content.
// Flipping a bit in the final byte, or dropping two bytes, leaves the compressed data whole, so
// the damage shows at the checksum. "PK" leaves a complete stream with two stray bytes behind it.
// The last row is a well-formed zlib stream whose content is not an archive.
const TestCase kCases[] = {
    {"whole", [](std::string&) {}, "heslo", trOK, nullptr, fcNone, ""},
    {"flipped_byte_in_the_last_entry", [](std::string& a) { a[a.size() - 40] ^= 0x10; }, "heslo", trDamagedArchive,
     kDamaged, fcDamagedArchive, "the archive's compressed data is damaged"},
    {"flipped_checksum", [](std::string& a) { a[a.size() - 1] ^= 0x01; }, "heslo", trDamagedArchive, kDamaged,
     fcDamagedArchive, "the archive's compressed data is damaged"},
    {"bytes_after_the_stream", [](std::string& a) { a += "PK"; }, "heslo", trDamagedArchive, kDamaged,
     fcDamagedArchive, "data follows the end of the compressed stream (near byte"},
    {"cut_stream", [](std::string& a) { a.resize(a.size() * 2 / 3); }, "heslo", trDamagedArchive, kDamaged,
     fcDamagedArchive, "the archive's compressed data is damaged or cut short"},
    {"cut_before_the_checksum", [](std::string& a) { a.resize(a.size() - 2); }, "heslo", trDamagedArchive,
     kDamaged, fcDamagedArchive, "the archive's compressed data is damaged or cut short"},
    // The detail names the archive with what was wrong with it.
    {"wrong_password", [](std::string&) {}, "jine", trBadPassword, "Špatné heslo.", fcOther, "%s: the password does not match"},
    {"not_an_archive", [](std::string& a) { a = ZlibCompress("no archive of ours at all"); }, "heslo",
     trInvalidArchive, "Byl zadán neplatný archív.", fcDamagedArchive, "%s: not an archive of this program"},
};

class IntegrityTest : public EngineTest, public ::testing::WithParamInterface<TestCase> {};

// Lists folders as well as files. A set is sorted, so two listings compare equal whatever order
// the file system gives the entries in; it compares paths, not contents.
std::set<std::string> FilesBelow(const std::string& dir)
{
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        found.insert(e.path().string());
    return found;
}

TEST_P(IntegrityTest, GivesTheOutcomeOfWhatItFinds)
{
    const TestCase& c = GetParam();
    WriteFile(scratch / "src/a.txt", Bytes(100000, true, 1));
    WriteFile(scratch / "src/sub/b.bin", Bytes(70000, false, 2));
    WriteFile(scratch / "src/z.txt", Bytes(200000, true, 3));
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "src/a.txt", scratch / "src/sub/b.bin", scratch / "src/z.txt"});
    z.SetPassWord("heslo");
    ASSERT_EQ(Pack(z), crOK);
    std::string bytes = ReadFile(scratch / "a.zlb");
    c.damage(bytes);
    WriteFile(scratch / "a.zlb", bytes);
    // Taken after the damaged archive is back in place, so a difference at the end can come from
    // the test run alone.
    const std::set<std::string> before = FilesBelow(scratch.Dir());

    // Swapped after packing: the archive stays locked with "heslo", and the row with "jine"
    // therefore fails on the password.
    z.SetPassWord(c.password);
    std::vector<std::string> names;
    std::int32_t lastArchivePos = -1;
    z.SetOnTest([&](TZabalko&, const std::string& name, std::int32_t, std::int32_t, std::int32_t archivePos,
                    std::int32_t) {
        // The first refill comes before the first entry's name is read.
        if (!name.empty() && (names.empty() || names.back() != name))
            names.push_back(name);
        lastArchivePos = archivePos;
    });
    EXPECT_EQ(TestArchive(z), c.result);

    if (c.box) {
        // Must be an ASSERT, since the next lines index the first box.
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].first, std::string(STestErrorCaption));
        EXPECT_EQ(boxes.Shown[0].second, c.box);
    } else {
        EXPECT_TRUE(boxes.Shown.empty());
    }
    EXPECT_EQ(z.LastFailureCause(), c.cause);
    // The scratch folder has a new name in each run, so the path cannot stand in the table and is
    // put in here.
    std::string textStart = c.textStart;
    if (const auto at = textStart.find("%s"); at != std::string::npos)
        textStart.replace(at, 2, z.ArchiveFile());
    EXPECT_TRUE(z.LastFailureText().starts_with(textStart)) << z.LastFailureText();
    if (c.result == trOK) {
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.bin", "z.txt"}));
        // Positions count the content's bytes, headers included, as the
        // extraction's do: the last one is the end of the last entry, before
        // the tail (a key per name, a key per folder: "sub", the catalogue
        // of three entries and one access point, the mark).
        const std::int32_t catalogue = 12 + (20 + 5 + 12) + (20 + 9 + 12) + (20 + 5 + 12) + 4 + 20 + 4;
        // The catalogue is 12 + 37 + 41 + 37 + 28 = 155 bytes. With 36 for the names' keys, 20 for
        // the folder's and 28 for the mark, the tail is 239 bytes, so the last position must lie
        // 239 short of the content's size. Another entry, folder or name length changes these
        // sums.
        EXPECT_EQ(lastArchivePos, static_cast<std::int32_t>(ZlibDecompress(bytes).size()) -
                                      (12 + 3 * 8 + 12 + 1 * 8 + catalogue + 28));
    }
    EXPECT_EQ(FilesBelow(scratch.Dir()), before) << "a test writes nothing";
    EXPECT_EQ(z.RunKind(), 0);
}

INSTANTIATE_TEST_SUITE_P(Archives, IntegrityTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage that only the archive's own structure shows: zlib finds nothing
// wrong with these streams.
TEST_F(EngineTest, TestFindsDamageInsideAWellFormedStream)
{
    // FixtureContent writes the overriding fields as they are given. The first row declares a size
    // of -3 although its three data bytes follow; the second declares two entries and holds one,
    // so the reader runs into the end of the stream while looking for the other.
    struct Row {
        const char* name;
        FixtureArchive archive;
        const char* textStart;
    } rows[] = {
        {"negative_size", {.Entries = {{"a.txt", "abc", 0x20, 0.0, -3}}}, "entry 1 declares a negative size"},
        {"more_entries_declared_than_present", {.CountField = 2, .Entries = {{"a.txt", "abc"}}},
         "the archive's compressed data is damaged or cut short"},
        {"negative_count", {.CountField = -1}, "the archive declares a negative number of entries"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteFile(scratch / "f.zlb", ZlibCompress(FixtureContent(r.archive)));
        z.SetArchiveFile(scratch / "f.zlb");
        // One fixture serves all three rows; without this the boxes would add up and the count of
        // one would fail from the second row on.
        boxes.Shown.clear();
        EXPECT_EQ(TestArchive(z), trDamagedArchive);
        EXPECT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
        EXPECT_TRUE(z.LastFailureText().starts_with(r.textStart)) << z.LastFailureText();
    }
}

TEST_F(EngineTest, TestChecksTheNameBeforeOpening)
{
    z.SetArchiveFile("");
    EXPECT_EQ(TestArchive(z), trNoArchive);
    z.SetArchiveFile(scratch / "none.zlb");
    EXPECT_EQ(TestArchive(z), trArchiveNotFound);
    ASSERT_EQ(boxes.Shown.size(), 2u);
    EXPECT_EQ(boxes.Shown[0].second, "Není zadán archív.");
    EXPECT_EQ(boxes.Shown[1].second, "Zadaný archív neexistuje.");
}

TEST_F(EngineTest, TestStopsAndPausesLikeTheOtherRuns)
{
    WriteFile(scratch / "src/a.bin", Bytes(3 << 20, false, 4));
    WriteFile(scratch / "src/b.bin", Bytes(1 << 20, false, 5));
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "src/a.bin", scratch / "src/b.bin"});
    ASSERT_EQ(Pack(z), crOK);

    int events = 0;
    // The first event pauses the run and the second stops it, so the stop comes to a run that has
    // already been held and resumed.
    z.SetOnTest([&](TZabalko& sender, const std::string&, auto...) {
        ++events;
        if (events == 1)
            sender.Pause();
        else if (events == 2)
            sender.Stop();
    });
    std::optional<TTestResults> result;
    z.SetOnTestFinish([&](TZabalko&, TTestResults r, bool threaded) {
        result = r;
        EXPECT_TRUE(threaded);
    });
    // Started directly and not through TestArchive, which would pump until the finish and leave no
    // chance to look at the paused run and resume it.
    z.Test();
    PumpUntil([&] { return z.Paused(); });
    EXPECT_EQ(events, 1);
    EXPECT_EQ(z.RunKind(), 3);
    z.Resume();
    // The finish event alone is not enough: the component must also be idle before the locals its
    // handlers refer to go out of scope.
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    EXPECT_GE(events, 2);
    EXPECT_EQ(*result, trAborted);
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_EQ(z.LastFailureCause(), fcNone);
}

TEST_F(EngineTest, TestIsRefusedWhileAnotherRunIsActive)
{
    WriteFile(scratch / "src/a.bin", Bytes(1 << 20, false, 6));
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "src/a.bin"});
    std::optional<TTestResults> refused;
    z.SetOnTestFinish([&](TZabalko&, TTestResults r, bool threaded) {
        refused = r;
        EXPECT_TRUE(threaded);
    });
    // Asks for a test from inside the pack's own progress event, when the component is certain to
    // be busy. The refusal arrives through the test's finish event, and once it has, no further
    // test is asked for.
    z.SetOnCompress([&](TZabalko& sender, auto&&...) {
        if (!refused)
            sender.Test();
    });
    EXPECT_EQ(Pack(z), crOK);
    // An empty optional compares unequal to trBusy, so this also fails if no finish event came.
    EXPECT_EQ(refused, trBusy);
}

}  // namespace
