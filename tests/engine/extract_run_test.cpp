// The extraction run: round trips at every level, every outcome with its box
// and the disk afterwards, hostile archives, stops, progress positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "format/ole_date.h"
#include "memory_stream.h"
#include "platform/platform.h"
#include "zabalko/progress.h"
#include "stall_watch.h"
#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

const std::string kCaption = "Chyba při dekompresi";


// --- Round trip ----------------------------------------------------------------------

class RoundTrip : public ExtractRun, public ::testing::WithParamInterface<TCompressionLevel> {};

TEST_P(RoundTrip, FilesTimesAndReadOnlyStateComeBack)
{
    const std::string src = scratch / "src";
    struct File {
        std::string rel;
        std::string data;
        bool readOnly;
        std::int64_t mtime;
    } files[] = {
        {"top.txt", Bytes(1000, true, 1), false, 1600000001},
        {"empty", "", false, 1500000000},
        {"nested/deeper/big.bin", Bytes(5 << 20, false, 2) + Bytes(1 << 20, true, 3), false, 1700000000},
        {"nested/žluťoučký kůň.txt", "Příliš žluťoučký kůň úpěl ďábelské ódy.", false, 1400000000},
        {"nested/readonly.cfg", "ro", true, 1300000000},
        {".hidden", "h", false, 1650000000},
    };
    TStrings list;
    for (const File& f : files) {
        WriteFile(src + "/" + f.rel, f.data);
        SetMTime(src + "/" + f.rel, f.mtime);
        if (f.readOnly)
            ::chmod((src + "/" + f.rel).c_str(), 0444);
        list.push_back(src + "/" + f.rel);
    }
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress(list);
    z.SetCompressLevel(GetParam());
    ASSERT_EQ(Pack(z), crOK);

    z.SetExtractDir(Target());
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_TRUE(boxes.Shown.empty());
    for (const File& f : files) {
        const std::string out = Target() + "/" + f.rel;
        ASSERT_TRUE(Exists(out)) << f.rel;
        EXPECT_EQ(ReadFile(out), f.data) << f.rel;
        EXPECT_EQ(MTime(out), f.mtime & ~std::int64_t{1}) << f.rel;
        EXPECT_EQ(OwnerWritable(out), !f.readOnly) << f.rel;
    }
    EXPECT_FALSE(Exists(Target() + "/_Test_.qwx"));
}

INSTANTIATE_TEST_SUITE_P(AllLevels, RoundTrip, ::testing::Values(clNone, clFastest, clDefault, clMax),
                         ztest::LevelName);

TEST_F(ExtractRun, PasswordGatesTheArchive)
{
    WriteFile(scratch / "src/a.txt", "secret stuff");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "src/a.txt"});
    z.SetPassWord("Heslo");
    ASSERT_EQ(Pack(z), crOK);
    z.SetExtractDir(Target());
    for (const char* wrong : {"heslo", "", "Heslo "}) {
        z.SetPassWord(wrong);
        EXPECT_EQ(Unpack(z), drBadPassword) << wrong;
    }
    EXPECT_FALSE(Exists(Target() + "/a.txt"));
    z.SetPassWord("Heslo");
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/a.txt"), "secret stuff");
}

TEST_F(ExtractRun, AnArchiveWithoutPasswordOpensForAnyPassword)
{
    WriteFixture({.Entries = {{"a.txt", "x"}}});
    Prepare();
    z.SetPassWord("whatever");
    EXPECT_EQ(Unpack(z), drOK);
}

// --- Outcomes -------------------------------------------------------------------------

struct OutcomeCase {
    const char* name;
    std::function<void(ExtractRun&, TZabalko&, const Scratch&)> setup;
    TDeCompressResults result;
    std::string box;  // %s: the scratch folder
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtractOutcome : public ExtractRun, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ExtractOutcome, GivesItsResultAndBox)
{
    const OutcomeCase& c = GetParam();
    WriteFixture({.Entries = {{"a.txt", "alpha"}}});
    Prepare();
    c.setup(*this, z, scratch);
    EXPECT_EQ(Unpack(z), c.result);
    std::string box = c.box;
    if (auto at = box.find("%s"); at != std::string::npos)
        box.replace(at, 2, scratch.Dir());
    if (box.empty()) {
        EXPECT_TRUE(boxes.Shown.empty());
    } else {
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].first, kCaption);
        EXPECT_EQ(boxes.Shown[0].second, box);
    }
    EXPECT_EQ(z.RunKind(), 0);
}

const OutcomeCase kOutcomes[] = {
    {"no_archive", [](auto&, TZabalko& z, auto&) { z.SetArchiveFile(""); }, drNoArchive, "Není zadán archív."},
    {"archive_missing", [](auto&, TZabalko& z, const Scratch& s) { z.SetArchiveFile(s / "missing.zlb"); },
     drArchiveNotFound, "Zadaný archív neexistuje."},
    {"archive_is_a_directory", [](auto&, TZabalko& z, const Scratch& s) { z.SetArchiveFile(s.Dir()); },
     drArchiveNotFound, "Zadaný archív neexistuje."},
    {"no_extract_dir", [](auto&, TZabalko& z, auto&) { z.SetExtractDir(""); }, drNoExtractDir,
     "Není zadán cílový adresář."},
    {"dir_below_a_file",
     [](auto&, TZabalko& z, const Scratch& s) {
         WriteFile(s / "plain", "x");
         z.SetExtractDir(s / "plain/sub");
     },
     drCannotCreateDir, "Cílový adresář se nepodařilo vytvořit."},
    {"dir_not_writable", [](auto&, TZabalko& z, auto&) { z.SetExtractDir("/proc/self"); }, drDirNotWritable,
     "Do cílového adresář nelze zapisovat."},
    {"exactly_14_bytes", [](ExtractRun& t, auto&, auto&) { t.WriteRaw("GRAVUL archive"); }, drInvalidArchive,
     "Byl zadán neplatný archív."},
    {"empty_file", [](ExtractRun& t, auto&, auto&) { t.WriteRaw(""); }, drInvalidArchive,
     "Byl zadán neplatný archív."},
    {"lower_case_magic", [](ExtractRun& t, auto&, auto&) { t.WriteFixture({.Magic = "gravul archive"}); },
     drInvalidArchive, "Byl zadán neplatný archív."},
    // No zlib stream starts so: not an archive, rather than a damaged one.
    {"not_zlib", [](ExtractRun& t, auto&, auto&) { t.WriteRaw(std::string(300, 'x')); }, drInvalidArchive,
     "Byl zadán neplatný archív."},
    {"bad_password_empty",
     [](ExtractRun& t, auto&, auto&) {
         t.WriteFixture({.Verifier = MakePasswordVerifier("pw"), .Entries = {{"a.txt", "x"}}});
     },
     drBadPassword, "Špatné heslo."},
    {"verifier_too_long",
     [](ExtractRun& t, TZabalko& z, auto&) {
         t.WriteFixture({.Verifier = std::string(5000, 'v'), .Entries = {{"a.txt", "x"}}});
         z.SetPassWord("pw");
     },
     drError, "Při dekompresi došlo k chybě."},
    {"disk_full",
     [](auto&, auto&, auto&) { platform::SetDriveFreeSpaceForTesting([](const std::string&) { return std::int64_t{4}; }); },
     drDiskFull, "Na cílovém disku není dostatek volného místa."},
    {"free_space_unknown",
     [](auto&, auto&, auto&) { platform::SetDriveFreeSpaceForTesting([](const std::string&) { return std::int64_t{-1}; }); },
     drDiskFull, "Na cílovém disku není dostatek volného místa."},
    {"read_only_existing_target",
     [](ExtractRun& t, auto&, auto&) {
         WriteFile(t.Target() + "/a.txt", "mine");
         ::chmod((t.Target() + "/a.txt").c_str(), 0444);
     },
     drCannotCreateFile, "Soubor '%s/target/a.txt' se nepodařilo vytvořit."},
    {"directory_at_target",
     [](ExtractRun& t, auto&, auto&) { std::filesystem::create_directories(t.Target() + "/a.txt"); },
     drCannotCreateFile, "Soubor '%s/target/a.txt' se nepodařilo vytvořit."},
    {"parent_component",
     [](ExtractRun& t, auto&, auto&) { t.WriteFixture({.Entries = {{"..\\x.txt", "evil"}}}); },
     drError, "Při dekompresi došlo k chybě."},
    {"parent_component_slash",
     [](ExtractRun& t, auto&, auto&) { t.WriteFixture({.Entries = {{"ok.txt", "fine"}, {"a/../../x.txt", "evil"}}}); },
     drError, "Při dekompresi došlo k chybě."},
    {"truncated",
     [](ExtractRun& t, auto&, auto&) {
         const std::string full = ZlibCompress(FixtureContent({.Entries = {{"big.bin", Bytes(400000, false)}}}));
         t.WriteRaw(full.substr(0, full.size() / 2));
     },
     drError, "Při dekompresi došlo k chybě."},
    {"a_changed_byte_that_only_the_checksum_sees", [](ExtractRun& t, auto&, auto&) {
         std::string stored = ZlibCompress(FixtureContent({.Entries = {{"a.bin", Bytes(1000, false)}}}), 0);
         stored[stored.size() - 10] ^= 1;  // in a stored block's data, before the Adler-32
         t.WriteRaw(stored); },
     drError, "Při dekompresi došlo k chybě."},
    {"more_entries_claimed", [](ExtractRun& t, auto&, auto&) {
         t.WriteFixture({.CountField = 1000000, .Entries = {{"a.txt", "x"}}}); },
     drError, "Při dekompresi došlo k chybě."},
    {"negative_size", [](ExtractRun& t, auto&, auto&) {
         t.WriteFixture({.Entries = {{"a.txt", "x", 0x20, 0.0, -5}}}); },
     drError, "Při dekompresi došlo k chybě."},
    {"huge_name_length", [](ExtractRun& t, auto&, auto&) {
         std::string c = FixtureContent({.Entries = {{"a.txt", "x"}}});
         c[26] = '\x7f';
         c[27] = c[28] = '\xff';
         t.WriteRaw(ZlibCompress(c)); },
     drError, "Při dekompresi došlo k chybě."},
    {"negative_count_is_damage", [](ExtractRun& t, auto&, auto&) {
         t.WriteFixture({.CountField = -3, .Entries = {{"a.txt", "x"}}}); },
     drError, "Při dekompresi došlo k chybě."},
    {"zero_entries", [](ExtractRun& t, auto&, auto&) { t.WriteFixture({}); }, drOK, ""},
    {"trailing_content_ignored", [](ExtractRun& t, auto&, auto&) {
         t.WriteRaw(ZlibCompress(FixtureContent({.Entries = {{"a.txt", "x"}}, .Trailer = "more stuff"}))); },
     drOK, ""},
    {"bytes_after_the_stream", [](ExtractRun& t, auto&, auto&) {
         t.WriteRaw(ZlibCompress(FixtureContent({.Entries = {{"a.txt", "x"}}})) + "junk"); },
     drError, "Při dekompresi došlo k chybě."},
    {"ok", [](auto&, auto&, auto&) {}, drOK, ""},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, ExtractOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// Names that Windows-1250 cannot hold are stored in UTF-8 and come back as
// they were, through the listing and the extraction, beside Czech names in
// the classic form.
TEST_F(ExtractRun, NamesInAnyScriptComeBackAsTheyWere)
{
    const std::vector<std::string> names = {"čeština.txt", "文字/日本語.txt", "Ελληνικά.txt", "emoji \xF0\x9F\x98\x80.txt",
                                            "mixed č文/ž.txt"};
    TStrings files;
    for (const std::string& name : names) {
        files.push_back(scratch / ("src/" + name));
        WriteFile(files.back(), "content of " + name);
    }
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress(files);
    ASSERT_EQ(Pack(z), crOK);

    TFilesSpec listed;
    ASSERT_EQ(z.ReadArchiveInfo(listed), irOK);
    std::vector<std::string> shown;
    for (const TFileSpec& spec : listed)
        shown.push_back(spec.FullName);
    std::vector<std::string> stored;
    for (std::string name : names) {
        std::replace(name.begin(), name.end(), '/', '\\');
        stored.push_back(name);
    }
    EXPECT_EQ(shown, stored);

    Prepare();
    ASSERT_EQ(Unpack(z), drOK);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(Target() + "/" + name), "content of " + name);
    EXPECT_EQ(TestArchive(z), trOK);
}

TEST_F(ExtractRun, NothingIsCreatedOutsideTheTarget)
{
    WriteFixture({.Entries = {{"..\\x.txt", "evil"}, {"\\etc\\y.txt", "abs"}}});
    Prepare();
    EXPECT_EQ(Unpack(z), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
    EXPECT_FALSE(Exists(scratch / "x.txt"));
    WriteFixture({.Entries = {{"\\etc\\y.txt", "abs"}}});
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/etc/y.txt"), "abs") << "a leading separator stays below the target";
}

TEST_F(ExtractRun, TheTargetFolderIsCreatedAndStaysWhenTheArchiveIsInvalid)
{
    WriteFile(Archive(), "not an archive");
    z.SetArchiveFile(Archive());
    z.SetExtractDir(scratch / "new/deeper/target");
    EXPECT_EQ(Unpack(z), drInvalidArchive);
    EXPECT_TRUE(platform::DirectoryExists(scratch / "new/deeper/target"));
}

TEST_F(ExtractRun, AnExistingProbeFileIsLeftAlone)
{
    WriteFixture({.Entries = {{"a.txt", "x"}}});
    Prepare();
    WriteFile(Target() + "/_Test_.qwx", "user data");
    EXPECT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/_Test_.qwx"), "user data");
}

TEST_F(ExtractRun, EntriesKeepTheirNamesSizesAndAttributes)
{
    const double t2001 = 36892.5;  // 1 Jan 2001, noon
    WriteFixture({.Entries = {{"sub\\deeper\\f.txt", "deep", 0x20, t2001},
                              {"empty.txt", "", 0x21, t2001},
                              {"no_time.txt", "n", 0x20, 0.0},
                              {"\x8A\x9E\x8Dl.txt", "čeština", 0x20, t2001}}});
    Prepare();
    const std::int64_t before = ::time(nullptr);
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(Target() + "/sub/deeper/f.txt"), "deep");
    EXPECT_EQ(ReadFile(Target() + "/empty.txt"), "");
    EXPECT_FALSE(OwnerWritable(Target() + "/empty.txt"));
    EXPECT_NEAR(*zabalko::FileAge(Target() + "/empty.txt"), t2001, 1e-9);
    EXPECT_GE(MTime(Target() + "/no_time.txt"), before - 2) << "time 0.0 keeps the time of extraction";
    EXPECT_EQ(ReadFile(Target() + "/ŠžŤl.txt"), "čeština");
}

// An archive cut short anywhere: the new entries before the cut are in
// place, nothing of the entry at the cut is, and a user's file of its name
// stays.
TEST_F(ExtractRun, AnArchiveCutShortKeepsWhatCameBeforeTheCutAndNoPartialFile)
{
    const std::string content = FixtureContent({.Entries = {{"a.txt", "first"}, {"b.bin", Bytes(600000, false)}}});
    const std::string stored = ZlibCompress(content, 0);
    struct Case {
        const char* Name;
        std::string Archive;
        bool FirstInPlace;
        bool SecondInPlace;
    };
    const Case cases[] = {
        {"inside_the_archive_header", ZlibCompress(content.substr(0, 20)), false, false},
        {"inside_the_second_entry_header", ZlibCompress(content.substr(0, content.find("b.bin") + 5 + 2)), true, false},
        {"inside_the_second_entry_data", stored.substr(0, stored.size() - 100000), true, false},
        // Every entry is whole, but nothing says so before the checksum:
        // the new file stays, as tar and gzip leave the files and fail on
        // a stream cut before its end; the one that would replace the
        // user's file waits for the checksum, and goes.
        {"inside_the_checksum", stored.substr(0, stored.size() - 2), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Target());
        WriteFile(Archive(), c.Archive);
        Prepare();
        WriteFile(Target() + "/b.bin", "the user's own b");
        EXPECT_EQ(Unpack(z), drError);
        EXPECT_EQ(Exists(Target() + "/a.txt") ? ReadFile(Target() + "/a.txt") : "(none)",
                  c.FirstInPlace ? "first" : "(none)");
        EXPECT_EQ(ReadFile(Target() + "/b.bin") == "the user's own b", !c.SecondInPlace);
    }
}

// Regression: a stop from the handler of a buffer's event, followed by that
// entry's completion event, while the worker has read on past the next
// entries. The stop drops their events; the completion event is still
// delivered after them, and the worker used to wait for ever.
TEST_F(ExtractRun, AStopFromABuffersEventWhileTheWorkerReadsOnNeverHangs)
{
    // Stored, so that the inflater's second buffer begins inside "a".
    WriteFile(Archive(), ZlibCompress(FixtureContent({.Entries = {{"a", Bytes(100000, false)},
                                                                  {"b", "b"},
                                                                  {"c", "c"},
                                                                  {"d", "d"},
                                                                  {"e", "e"}}}),
                                      0));
    Prepare();
    std::mutex mutex;
    std::condition_variable began;
    int entries = 0;
    SetEntryHookForTesting([&] {
        std::lock_guard lock(mutex);
        ++entries;
        began.notify_all();
    });
    bool readOn = false;
    z.SetOnDeCompress([&](TZabalko& sender, const std::string& file, std::int32_t pos, std::int32_t size, auto,
                          auto) {
        if (!file.ends_with("/a") || pos >= size)
            return;
        // The worker goes on to "d" before the stop comes.
        std::unique_lock lock(mutex);
        readOn = began.wait_for(lock, std::chrono::seconds(30), [&] { return entries >= 4; });
        sender.Stop();
    });
    std::optional<TDeCompressResults> result;
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
    z.DeCompress();
    StallWatch watch;
    while (!(result && !z.Threaded())) {
        CheckSynchronize(50);
        if (watch.Stalled()) {
            ADD_FAILURE() << "the stopped unpack never ended";
            std::abort();  // the component cannot be destroyed while its worker waits
        }
    }
    SetEntryHookForTesting({});
    EXPECT_TRUE(readOn);
    EXPECT_EQ(*result, drAborted);
    EXPECT_EQ(ReadFile(Target() + "/a"), Bytes(100000, false)) << "its completion came before the stop";
    EXPECT_FALSE(Exists(Target() + "/b"));
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(ExtractRun, AReadOnlyEntryIsNotReplacedByALaterOneOfTheSameName)
{
    // With a handler the worker reads the next entry before the one before
    // is in place: a name met twice must still find the first one there.
    WriteFixture({.Entries = {{"x.txt", "first", 0x21}, {"x.txt", "second"}}});
    for (const bool handler : {false, true}) {
        SCOPED_TRACE(handler ? "with a handler" : "without");
        Prepare();
        std::filesystem::remove_all(Target());
        boxes.Shown.clear();
        z.SetOnDeCompress(handler ? TOnProgressEvent([](auto&&...) {}) : TOnProgressEvent());
        EXPECT_EQ(Unpack(z), drCannotCreateFile);
        EXPECT_EQ(ReadFile(Target() + "/x.txt"), "first");
        ASSERT_EQ(boxes.Shown.size(), 1u);
        ::chmod((Target() + "/x.txt").c_str(), 0644);
    }
}

// In a folder that the run made, only the run has put anything: a name met
// again finds what an earlier entry left there, whether the worker already
// put it in place or not.
struct NameAgainCase {
    const char* name;
    std::vector<FixtureEntry> entries;
    TDeCompressResults outcome;
    std::string x;  // what new/d/x holds after the run
};

class NameAgainInAMadeFolder : public ExtractRun, public ::testing::WithParamInterface<NameAgainCase> {};

TEST_P(NameAgainInAMadeFolder, FindsWhatTheEarlierEntryLeft)
{
    const NameAgainCase& c = GetParam();
    FixtureArchive archive;
    // Enough entries between the two that the first is in place by the second.
    archive.Entries.push_back(c.entries[0]);
    for (int k = 0; k < 80; ++k)
        archive.Entries.push_back({"new\\d\\f" + std::to_string(k), "f"});
    archive.Entries.push_back(c.entries[1]);
    WriteFixture(archive);
    const std::pair<int, bool> runs[] = {{0, false}, {0, true}, {1, false}, {1, true}};  // threads, a handler
    for (const auto& [threads, handler] : runs) {
        SCOPED_TRACE(std::string(handler ? "with a handler" : "without") + (threads == 1 ? ", on the worker alone" : ""));
        Prepare();
        std::filesystem::remove_all(Target());
        boxes.Shown.clear();
        z.SetThreads(threads);
        z.SetOnDeCompress(handler ? TOnProgressEvent([](auto&&...) {}) : TOnProgressEvent());
        EXPECT_EQ(Unpack(z), c.outcome);
        EXPECT_EQ(boxes.Shown.size(), c.outcome == drOK ? 0u : 1u);
        if (c.x.empty())
            EXPECT_TRUE(std::filesystem::is_directory(Target() + "/new/d/x"));
        else
            EXPECT_EQ(ReadFile(Target() + "/new/d/x"), c.x);
        ::chmod((Target() + "/new/d/x").c_str(), 0755);
    }
}

const NameAgainCase kNameAgainCases[] = {
    {"a_file_again", {{"new\\d\\x", "first"}, {"new\\d\\x", "second"}}, drOK, "second"},
    {"a_read_only_file_again", {{"new\\d\\x", "first", 0x21}, {"new\\d\\x", "second"}}, drCannotCreateFile, "first"},
    // A file where the archive has a folder: its names are no tree, which
    // every job that makes one judges as damage.
    {"a_file_where_a_folder_was_made", {{"new\\d\\x\\y", "y"}, {"new\\d\\x", "second"}}, drError, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, NameAgainInAMadeFolder, ::testing::ValuesIn(kNameAgainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractRun, StopAfterTheLastNotificationHasNoEffect)
{
    WriteFixture({.Entries = {{"a.txt", "x"}}});
    Prepare();
    z.SetOnDeCompress([](TZabalko& sender, const std::string& file, auto, auto, auto, auto) {
        if (!file.empty())
            sender.Stop();  // the completion report is no control point
    });
    EXPECT_EQ(Unpack(z), drOK);
}

TEST_F(ExtractRun, ProgressReportsFollowTheStreamPosition)
{
    WriteFixture({.Entries = {{"a.bin", Bytes(300000, false, 5)}, {"b.bin", Bytes(200000, false, 6)}}});
    const std::int64_t archiveBytes = std::filesystem::file_size(Archive());
    Prepare();
    struct Event {
        std::string file;
        std::int32_t filePos, fileSize, archivePos, archiveSize;
    };
    std::vector<Event> events;
    z.SetOnDeCompress([&](TZabalko&, const std::string& f, std::int32_t fp, std::int32_t fs, std::int32_t ap, std::int32_t as) {
        events.push_back({f, fp, fs, ap, as});
    });
    ASSERT_EQ(Unpack(z), drOK);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].file, "");
    EXPECT_EQ(events[0].archivePos, 0);
    EXPECT_EQ(events[0].archiveSize, archiveBytes) << "the file's size until T is read";
    int completions = 0;
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].archiveSize, 500000);
        if (events[i].filePos == events[i].fileSize && !events[i].file.empty())
            ++completions;
    }
    EXPECT_EQ(completions, 2);
    const Event& last = events.back();
    EXPECT_EQ(last.file, Target() + "/b.bin");
    EXPECT_EQ(last.archivePos, 26 + 25 + 300000 + 25 + 200000) << "headers counted in ArchivePos";
}

TEST_F(ExtractRun, AStopIsHonouredBetweenEmptyEntries)
{
    // Empty entries read no new input, so only a per-entry check stops them.
    FixtureArchive archive;
    for (int i = 0; i < 1000; ++i)
        archive.Entries.push_back({"e" + std::to_string(i), ""});
    WriteFixture(archive);
    Prepare();
    int entries = 0;
    SetEntryHookForTesting([&] {
        if (++entries == 10)
            z.Stop();
    });
    const TDeCompressResults result = Unpack(z);
    SetEntryHookForTesting({});
    EXPECT_EQ(result, drAborted);
    EXPECT_EQ(entries, 10);
    EXPECT_TRUE(Exists(Target() + "/e8"));
    EXPECT_FALSE(Exists(Target() + "/e9"));
    EXPECT_TRUE(boxes.Shown.empty());
}

// Archives past the int32 wall, from sparse files at the fastest level:
// the total, one file, and a total past 4 GiB. Every run sees 64-bit figures
// that only grow and stay within their sizes; the listing and the test see
// what was packed; the extraction gives the file back whole. A 32-bit
// overflow on the way shows in these figures.
class ExtractRunAtScale : public ExtractRun {};

TEST_F(ExtractRunAtScale, ArchivesPastTwoAndFourGibibytes)
{
    constexpr std::int64_t kGiB = std::int64_t(1) << 30;
    struct Case {
        const char* Name;
        std::vector<std::int64_t> Sizes;
        bool Unpack;  // writes every byte: done for one case only
    };
    const Case cases[] = {
        {"total_past_2_gib", {300000000, 1847483648}, false},
        {"one_file_past_2_gib", {2 * kGiB + 12345}, true},
        {"total_past_4_gib", {2 * kGiB + 1, 2 * kGiB + 2, 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TStrings files;
        std::int64_t total = 0;
        std::int64_t content = kArchiveHeaderBase + 8;  // T past int32 takes 8 more
        for (std::size_t i = 0; i < c.Sizes.size(); ++i) {
            files.push_back(scratch / ("src/f" + std::to_string(i) + ".bin"));
            WriteFile(files.back(), "");
            ASSERT_EQ(::truncate(files.back().c_str(), c.Sizes[i]), 0);
            total += c.Sizes[i];
            content += kEntryHeaderBase + 6 + ExtensionBytes(c.Sizes[i]) + c.Sizes[i];
        }
        z.SetArchiveFile(Archive());
        z.SetFilesToCompress(files);
        z.SetCompressLevel(clFastest);

        // Each run's figures: only growing, within their sizes, and the last.
        struct Figures {
            std::int64_t Last = -1;
            bool InRange = true;
        };
        const auto watch = [](Figures& f) {
            return [&f](TZabalko&, const std::string& file, std::int64_t fp, std::int64_t fs, std::int64_t ap,
                        std::int64_t) {
                f.InRange = f.InRange && ap >= f.Last && (file.empty() || (fp >= 0 && fp <= fs));
                f.Last = ap;
            };
        };
        Figures pack, test;
        z.SetOnCompress(watch(pack));
        ASSERT_EQ(Pack(z), crOK);
        EXPECT_TRUE(pack.InRange);
        EXPECT_EQ(pack.Last, total);

        TFilesSpec listed;
        ASSERT_EQ(z.ReadArchiveInfo(listed), irOK);
        std::vector<std::int64_t> sizes;
        for (const TFileSpec& spec : listed)
            sizes.push_back(spec.Size);
        EXPECT_EQ(sizes, c.Sizes);

        z.SetOnTest(watch(test));
        EXPECT_EQ(TestArchive(z), trOK);
        EXPECT_TRUE(test.InRange);
        EXPECT_EQ(test.Last, content);
        for (const std::string& file : files)
            ::unlink(file.c_str());

        Figures unpack;
        z.SetOnDeCompress(watch(unpack));
        Prepare();
        EXPECT_EQ(c.Unpack ? Unpack(z) : drOK, drOK);
        EXPECT_EQ(c.Unpack ? std::filesystem::file_size(Target() + "/f0.bin") : std::uintmax_t(c.Sizes[0]),
                  std::uintmax_t(c.Sizes[0]));
        EXPECT_EQ(c.Unpack ? unpack.Last : content, content);
        std::filesystem::remove_all(Target());
        z.SetOnCompress({});
        z.SetOnTest({});
        z.SetOnDeCompress({});
    }
}

// A run of empty files moves by its entries where its bytes do not, in
// order, and reaches the whole only with its last event.
TEST_F(ExtractRun, ProgressOfEmptyFilesMovesByEntriesToTheEnd)
{
    FixtureArchive a;
    for (int i = 0; i < 300; ++i)
        a.Entries.push_back({"e" + std::to_string(i), ""});
    WriteFixture(a);
    Prepare();
    struct Seen {
        TEntryProgress entries;
        double share;
    };
    std::vector<Seen> seen;
    const TOnProgressEvent record = [&](TZabalko& sender, const std::string&, std::int64_t, std::int64_t,
                                        std::int64_t pos, std::int64_t size) {
        const TEntryProgress entries = sender.EventEntries();
        seen.push_back({entries, RunShare(pos, size, entries)});
    };
    TStrings files;
    for (int i = 0; i < 300; ++i)
        files.push_back(Target() + "/e" + std::to_string(i));
    const struct {
        const char* run;
        std::function<bool()> go;
    } runs[] = {
        {"unpack", [&] { z.SetOnDeCompress(record); return Unpack(z) == drOK; }},
        {"test", [&] { z.SetOnTest(record); return TestArchive(z) == trOK; }},
        {"pack", [&] { z.SetOnCompress(record); z.SetFilesToCompress(files); return Pack(z) == crOK; }},
    };
    for (const auto& r : runs) {
        seen.clear();
        ASSERT_TRUE(r.go()) << r.run;
        ASSERT_GE(seen.size(), 300u) << r.run;
        // Every entry one step, in order; a step of the bytes alone may come between.
        for (std::size_t i = 1; i < seen.size(); ++i) {
            const std::int64_t step = seen[i].entries.Done - seen[i - 1].entries.Done;
            EXPECT_TRUE(step == 0 || step == 1) << r.run << " at " << i;
            EXPECT_EQ(seen[i].share > seen[i - 1].share, step == 1) << r.run << " at " << i;
            EXPECT_LT(seen[i - 1].share, 1.0) << r.run << " at " << i;
            EXPECT_EQ(seen[i].entries.Count, 300) << r.run;
        }
        EXPECT_LE(seen.front().entries.Done, 1) << r.run;
        EXPECT_EQ(seen.back().entries.Done, 300) << r.run;
        EXPECT_EQ(seen.back().share, 1.0) << r.run;
    }
    EXPECT_EQ(z.EventEntries().Count, 0) << "outside a handler";
}

// An archive that declares fewer than no entries is damaged, for the
// extraction as for the test and the listing: nothing is made, and it is
// no success.
TEST_F(ExtractRun, ANegativeEntryCountIsDamage)
{
    WriteFixture({.CountField = -3, .Entries = {{"a.txt", "alpha"}}});
    Prepare();
    EXPECT_EQ(Unpack(z), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
    EXPECT_FALSE(Exists(Target() + "/a.txt"));
    MemoryStream sink;
    EXPECT_EQ(z.DeCompressToStream(sink), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
    EXPECT_EQ(TestArchive(z), trDamagedArchive);
}

}  // namespace
