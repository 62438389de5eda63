// The archive listing: outcomes, entry splitting, damaged archives, and the
// run state shared with background runs.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

// The fixture keeps one archive path and one result list, so a test can rewrite the archive and
// list it again.
class Listing : public EngineTest {
public:
    std::string Archive() const { return scratch / "archive.zlb"; }
    void WriteFixture(const FixtureArchive& a) { WriteFile(Archive(), ZlibCompress(FixtureContent(a))); }
    TInfoResults List()
    {
        z.SetArchiveFile(Archive());
        // The leftover entry must be gone after the call whatever the outcome, so a count of 0 in
        // a test means that the listing cleared the array itself.
        list = {{"stale"}};
        return z.ReadArchiveInfo(list);
    }
    TFilesSpec list;
};

TEST_F(Listing, ListsEntriesWithTheirSplitNames)
{
    // The bytes 0x9E and 0x9D are ž and ť in code page 1250, and the listing gives them back as
    // UTF-8.
    WriteFixture({.Entries = {{"dir\\sub\\file.tar.gz", "12345", 0x21, 36892.5},
                              {"readme", ""},
                              {".cfg", "c"},
                              {"\\a.txt", "aa"},
                              {"\x9E\x9Dl.txt", "z"}}});
    ASSERT_EQ(List(), irOK);
    ASSERT_EQ(list.size(), 5u);
    // The path runs up to and including the last backslash, and the extension starts at the last
    // dot after it. So "file.tar.gz" splits into "file.tar" and ".gz", while ".cfg" is all
    // extension and has an empty name.
    struct Row {
        const char* full;
        const char* path;
        const char* name;
        const char* ext;
        std::int32_t size;
    } rows[] = {
        {"dir\\sub\\file.tar.gz", "dir\\sub\\", "file.tar", ".gz", 5},
        {"readme", "", "readme", "", 0},
        {".cfg", "", "", ".cfg", 1},
        {"\\a.txt", "\\", "a", ".txt", 2},
        {"žťl.txt", "", "žťl", ".txt", 1},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(list[i].FullName, rows[i].full);
        EXPECT_EQ(list[i].Path, rows[i].path);
        EXPECT_EQ(list[i].Name, rows[i].name);
        EXPECT_EQ(list[i].Ext, rows[i].ext);
        EXPECT_EQ(list[i].Size, rows[i].size);
    }
    EXPECT_EQ(list[0].Attr, 0x21);
    // Exact comparison works because 36892.5 has an exact binary form and passes through the
    // archive as a double.
    EXPECT_EQ(list[0].Time, 36892.5);
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_EQ(z.RunKind(), 0);
}

// One row of the outcome table. An empty box text means that no box may appear, and the entry
// count is the size of the array after the call, on failure too.
struct OutcomeCase {
    const char* name;
    std::function<void(Listing&, TZabalko&, const Scratch&)> setup;
    TInfoResults result;
    std::string box;
    std::size_t entries;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListingOutcome : public Listing, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ListingOutcome, GivesItsResultBoxAndArray)
{
    const OutcomeCase& c = GetParam();
    // A good archive with one entry is in place before the case's setup runs, so a setup only has
    // to change what its case is about. It may also point z at another path, as it runs after
    // SetArchiveFile.
    WriteFixture({.Entries = {{"a.txt", "alpha"}}});
    z.SetArchiveFile(Archive());
    c.setup(*this, z, scratch);
    list = {{"stale"}};
    EXPECT_EQ(z.ReadArchiveInfo(list), c.result);
    EXPECT_EQ(list.size(), c.entries);
    if (c.box.empty()) {
        EXPECT_TRUE(boxes.Shown.empty());
    } else {
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].first, "Chyba při dekompresi");
        EXPECT_EQ(boxes.Shown[0].second, c.box);
    }
    EXPECT_EQ(z.RunKind(), 0);
}

// A listing that fails midway keeps the entries it had already read. That is why the huge count
// ends with 1 entry and the cut archive with 2, while a negative count or size adds none.
const OutcomeCase kOutcomes[] = {
    {"no_archive", [](auto&, TZabalko& z, auto&) { z.SetArchiveFile(""); }, irNoArchive, "Není zadán archív.", 0},
    {"missing", [](auto&, TZabalko& z, const Scratch& s) { z.SetArchiveFile(s / "missing"); }, irArchiveNotFound,
     "Zadaný archív neexistuje.", 0},
    {"fourteen_bytes", [](Listing& t, auto&, auto&) { WriteFile(t.Archive(), "GRAVUL archive"); }, irInvalidArchive,
     "Byl zadán neplatný archív.", 0},
    {"lower_case_magic", [](Listing& t, auto&, auto&) { t.WriteFixture({.Magic = "GRAVUL ARCHIVE"}); },
     irInvalidArchive, "Byl zadán neplatný archív.", 0},
    {"not_zlib", [](Listing& t, auto&, auto&) { WriteFile(t.Archive(), std::string(400, 'q')); }, irInvalidArchive,
     "Byl zadán neplatný archív.", 0},
    {"bad_password",
     [](Listing& t, TZabalko& z, auto&) {
         // The two passwords differ only in the case of the first letter, so this row also shows
         // that case matters.
         t.WriteFixture({.Verifier = MakePasswordVerifier("Pw"), .Entries = {{"a", "b"}}});
         z.SetPassWord("pw");
     },
     irBadPassword, "Špatné heslo.", 0},
    {"right_password",
     [](Listing& t, TZabalko& z, auto&) {
         t.WriteFixture({.Verifier = MakePasswordVerifier("Pw"), .Entries = {{"a", "b"}}});
         z.SetPassWord("Pw");
     },
     irOK, "", 1},
    {"no_password_needed", [](auto&, TZabalko& z, auto&) { z.SetPassWord("anything"); }, irOK, "", 1},
    {"zero_entries", [](Listing& t, auto&, auto&) { t.WriteFixture({}); }, irOK, "", 0},
    {"negative_count", [](Listing& t, auto&, auto&) { t.WriteFixture({.CountField = -1}); }, irError,
     "Při dekompresi došlo k chybě.", 0},
    {"huge_count_grows_as_read",
     [](Listing& t, auto&, auto&) { t.WriteFixture({.CountField = kMaxListedEntries, .Entries = {{"a", "b"}}}); },
     irError, "Při dekompresi došlo k chybě.", 1},
    {"negative_size",
     [](Listing& t, auto&, auto&) { t.WriteFixture({.Entries = {{"a", "b", 0x20, 0.0, -1}}}); }, irError,
     "Při dekompresi došlo k chybě.", 0},
    {"cut_inside_last_data",
     [](Listing& t, auto&, auto&) {
         // Level 0 stores the data uncompressed, so the last 1000 bytes of the file fall within
         // the 300000 bytes of b. Its header is still whole, and b is therefore listed before the
         // read fails.
         const std::string full = ZlibCompress(FixtureContent({.Entries = {{"a", "x"}, {"b", Bytes(300000, false)}}}), 0);
         WriteFile(t.Archive(), full.substr(0, full.size() - 1000));
     },
     irError, "Při dekompresi došlo k chybě.", 2},
    {"size_zero_entry_between",
     [](Listing& t, auto&, auto&) { t.WriteFixture({.Entries = {{"a", "1"}, {"empty", ""}, {"c", "333"}}}); },
     irOK, "", 3},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, ListingOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// Turning the messages off silences the boxes but leaves the results as they are.
TEST_F(Listing, NoBoxesWithoutDisplayMessages)
{
    z.SetDisplayMessages(false);
    z.SetArchiveFile(scratch / "missing");
    EXPECT_EQ(z.ReadArchiveInfo(list), irArchiveNotFound);
    z.SetArchiveFile("");
    EXPECT_EQ(z.ReadArchiveInfo(list), irNoArchive);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(Listing, IsBusyDuringABackgroundRunAndLeavesItUndisturbed)
{
    WriteFile(scratch / "src/big.bin", Bytes(3 << 20, false));
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "src/big.bin"});
    std::optional<TInfoResults> during;
    TFilesSpec duringList;
    z.SetOnCompress([&](TZabalko& sender, auto&&...) {
        // Packing can raise many events. Only the first one tries a listing, which keeps the count
        // of boxes below at one.
        if (!during) {
            duringList = {{"stale"}};
            during = sender.ReadArchiveInfo(duringList);
        }
    });
    EXPECT_EQ(Pack(z), crOK);
    EXPECT_EQ(during, irBusy);
    // Even a refused listing empties the caller's array.
    EXPECT_TRUE(duringList.empty());
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].second, "Dekomprese již probíhá.");
    // With the run over, the same object lists the archive it has just packed. The full size of
    // the entry shows that the refused call did not harm the run.
    z.SetOnCompress({});
    EXPECT_EQ(List(), irOK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Size, 3 << 20);
}

TEST_F(Listing, AStopFromAnotherThreadEndsItAtTheNextEntry)
{
    // Empty entries read no new input: only the per-entry check sees the stop.
    FixtureArchive archive;
    for (int i = 0; i < 1000; ++i)
        archive.Entries.push_back({"e" + std::to_string(i), ""});
    WriteFixture(archive);
    z.SetArchiveFile(Archive());
    int entries = 0;
    SetEntryHookForTesting([&] {
        // The join makes sure that the stop is set before the hook returns. Without it the listing
        // could read further entries first, and the count of 10 would vary from run to run.
        if (++entries == 10)
            std::thread([this] { z.Stop(); }).join();
    });
    const TInfoResults result = z.ReadArchiveInfo(list);
    // The hook refers to the local counter, so it must be gone before this test returns.
    SetEntryHookForTesting({});
    EXPECT_EQ(result, irError);
    EXPECT_EQ(entries, 10);
    ASSERT_EQ(boxes.Shown.size(), 1u);
    // A synchronous listing that is stopped reports it as an error, with a box.
    EXPECT_EQ(boxes.Shown[0].second, "Při dekompresi došlo k chybě.");
    EXPECT_EQ(z.RunKind(), 0);
}

// The limits, met by a million entries and by 64 MiB of names.
class ListingAtScale : public Listing {};

TEST_F(ListingAtScale, HoldsNoMoreEntriesThanItsLimit)
{
    // Empty entries cost the archive a few bytes each and a listing far more:
    // the count a listing holds is bounded, whatever the archive says.
    std::string content = FixtureContent({.CountField = kMaxListedEntries + 1});
    // With no password the header takes 14 + 4 + 4 + 4 = 26 bytes. Cutting it off leaves one bare
    // entry of 4 + 1 + 16 = 21 bytes, which can be repeated at will.
    std::string entry = FixtureContent({.Entries = {{"a", ""}}}).substr(26);
    content.reserve(content.size() + entry.size() * (kMaxListedEntries + 1));
    // The loop includes its upper bound, so it appends one entry more than the limit and the
    // archive really holds as many as its count says.
    for (int i = 0; i <= kMaxListedEntries; ++i)
        content += entry;
    WriteFile(Archive(), ZlibCompress(content, 1));
    EXPECT_EQ(List(), irError);
    EXPECT_EQ(z.LastFailureCause(), fcOther) << "a limit, not damage";

    // One entry fewer is listed whole.
    content.resize(content.size() - entry.size());
    // The count stands at offset 18, after the 14 bytes of the magic and the 4 of the empty
    // password field. It is little-endian: 40 42 0F 00 reads as 0x000F4240. The length of 4 is
    // given because the last byte is zero and would end a plain C string. These bytes must change
    // along with kMaxListedEntries.
    content.replace(18, 4, std::string("\x40\x42\x0F\x00", 4));  // N = 1,000,000
    WriteFile(Archive(), ZlibCompress(content, 1));
    EXPECT_EQ(List(), irOK);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kMaxListedEntries));
}

TEST_F(ListingAtScale, HoldsNoMoreNameBytesThanItsLimit)
{
    const std::string name(kMaxStoredName, 'n');
    FixtureArchive archive;
    // Division rounds down, so adding one gives the smallest count whose names exceed the limit.
    // With a limit of 10 and names of 3 bytes it would be 10 / 3 + 1 = 4 names, or 12 bytes.
    const auto count = kMaxListedNameBytes / kMaxStoredName + 1;
    for (std::int64_t i = 0; i < count; ++i)
        archive.Entries.push_back({name, ""});
    WriteFile(Archive(), ZlibCompress(FixtureContent(archive), 1));
    EXPECT_EQ(List(), irError);
}

}  // namespace

namespace {

// The listing as a background run: the same entries and outcomes as the
// synchronous one, its finish event on the main thread; a stop ends it
// with no box.
TEST_F(Listing, OnTheWorkerItGivesWhatTheSynchronousListingGives)
{
    WriteFixture({.Entries = {{"dir\\a.txt", "12345", 0x21, 36892.5}, {"b", ""}}});
    ASSERT_EQ(List(), irOK);
    // A copy, kept apart from the array that the background run hands to its event.
    const TFilesSpec expected = list;

    std::optional<TInfoResults> result;
    TFilesSpec listed;
    bool threaded = false;
    z.SetOnListFinish([&](TZabalko&, TInfoResults r, TFilesSpec& entries, bool t) {
        result = r;
        // The event passes its array by reference, so the handler may move the entries out instead
        // of copying them.
        listed = std::move(entries);
        threaded = t;
    });
    z.List();
    // The result is set inside the finish event, which can come before the run is fully over.
    // Waiting for Threaded to turn false as well lets the next List start on an idle object.
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    EXPECT_EQ(result, irOK);
    EXPECT_TRUE(threaded);
    ASSERT_EQ(listed.size(), expected.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].FullName, expected[i].FullName);
        EXPECT_EQ(listed[i].Size, expected[i].Size);
        EXPECT_EQ(listed[i].Attr, expected[i].Attr);
        EXPECT_EQ(listed[i].Time, expected[i].Time);
    }

    // Stopped at its second entry.
    int entries = 0;
    SetEntryHookForTesting([&] {
        if (++entries == 2)
            z.Stop();
    });
    // Without the reset the wait below would see the previous result and could end before this run
    // has finished.
    result.reset();
    boxes.Shown.clear();
    z.List();
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    SetEntryHookForTesting({});
    EXPECT_EQ(result, irError);
    // The result alone cannot tell a stop from a failure, as both give irError. The outcome's kind
    // does.
    EXPECT_EQ(z.LastOutcome().Kind, ocStopped);
    EXPECT_TRUE(boxes.Shown.empty());

    // A damaged archive: the outcome of the synchronous listing.
    WriteFixture({.CountField = -1});
    // The list fixture is rewritten with a bad count and the same wait is used again, so the old
    // result has to go first here too.
    result.reset();
    z.List();
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    EXPECT_EQ(result, irError);
    // A negative count is put down to damage, unlike a count over the limit, which gives fcOther.
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
}

}  // namespace
