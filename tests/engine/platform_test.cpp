// The platform layer: attributes, times, probe, deletion, free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

#include "format/ole_date.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

// Checks the platform layer and the date conversions against the real file system. Apart from the
// name folding and the OLE round trip, each test works in a Scratch folder of its own, sets up
// files with plain system calls or helpers, calls the function and reads the effect back. Times
// depend on the process's time zone, and the one test that changes it puts it back at its end.
TEST(Names, FoldedAsACaseInsensitiveFileSystemComparesThem)
{
    const struct {
        const char* name;
        const char* folded;
    } rows[] = {
        {"README.Txt", "readme.txt"},
        {"ŽLUŤOUČKÝ Kůň", "žluťoučký kůň"},
        {"ΕΛΛΗΝΙΚΆ", "ελληνικά"},
        {"\xE2\x84\xAA", "k"},          // the Kelvin sign
        {"a\xFF\xC5", "a\xFF\xC5"},     // not UTF-8: as it is
        {"文字", "文字"},
    };
    // Folding can change the length: the Kelvin sign goes from three bytes to one. A name that is
    // not UTF-8 must come back byte for byte.
    for (const auto& row : rows)
        EXPECT_EQ(platform::FoldedName(row.name), row.folded) << row.name;
}

TEST(Attributes, ReadAsTheArchiveStoresThem)
{
    Scratch s;
    WriteFile(s / "plain.txt", "x");
    WriteFile(s / "ro.txt", "x");
    ::chmod((s / "ro.txt").c_str(), 0444);
    WriteFile(s / ".hidden", "x");
    // 0x20 is the archive attribute that all three files carry; a missing write permission adds
    // 0x01 and a leading dot adds 0x02. A missing file gives -1, which no set of these bits
    // equals.
    EXPECT_EQ(platform::FileGetAttr(s / "plain.txt"), 0x20);
    EXPECT_EQ(platform::FileGetAttr(s / "ro.txt"), 0x21);
    EXPECT_EQ(platform::FileGetAttr(s / ".hidden"), 0x22);
    EXPECT_EQ(platform::FileGetAttr(s / "missing"), -1);
}

TEST(Attributes, SetReadOnlyClearsEveryWriteBit)
{
    Scratch s;
    const std::string f = s / "f";
    WriteFile(f, "x");
    ::chmod(f.c_str(), 0664);
    struct Row {
        std::int32_t attr;
        mode_t expected;
    } rows[] = {{0x21, 0444}, {0x20, 0644}, {-1, 0644}, {0x01, 0444}, {0x22, 0644}};
    // The rows share one file, so their order matters: the mode goes 0664, 0444, 0644, 0644, 0444,
    // 0644. Clearing read-only gives back the owner's write bit alone, not the group's, and -1
    // leaves the mode as the row before set it.
    for (const auto& r : rows) {
        platform::FileSetAttr(f, r.attr);
        struct stat st {};
        ::stat(f.c_str(), &st);
        // The mask drops the file type bits that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, r.expected) << "attr " << r.attr;
    }
}

TEST(Times, FileAgeIsLocalTimeInTwoSecondSteps)
{
    Scratch s;
    const std::string f = s / "f";
    WriteFile(f, "x");
    std::tm tm {};
    // tm counts years from 1900 and months from 0, so 4 is May; tm_isdst of -1 lets mktime find
    // out about summer time.
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 17;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    tm.tm_isdst = -1;
    SetMTime(f, std::mktime(&tm));
    const auto age = zabalko::FileAge(f);
    ASSERT_TRUE(age.has_value());
    // 17 May 2024 is day 45429 after 30 Dec 1899; 13:45:30 after the cut.
    EXPECT_NEAR(*age, 45429 + (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);

    SetMTime(f, 100000);  // 1970
    // A time before 1980 gives 0.0, while a missing file gives no value at all, so callers can
    // tell the two apart.
    EXPECT_EQ(zabalko::FileAge(f), 0.0);
    EXPECT_FALSE(zabalko::FileAge(s / "missing").has_value());
}

TEST(Times, SetFileDateTimeOnlyWithinTheDosYears)
{
    Scratch s;
    const std::string f = s / "f";
    WriteFile(f, "x");
    const std::int64_t before = 1000000000;
    struct Row {
        const char* label;
        double ole;
        bool changes;
    } rows[] = {
        {"zero", 0.0, false},
        {"nan", NAN, false},
        {"infinite", INFINITY, false},
        {"1979", 29000.5, false},
        {"2100", 73051.5, false},
        {"2099", 72500.25, true},
        {"2000", 36526.75, true},
    };
    for (const auto& r : rows) {
        // Every row starts from the same known time, so a call that must change nothing can be
        // told from one that wrote.
        SetMTime(f, before);
        zabalko::SetFileDateTime(f, r.ole);
        if (!r.changes) {
            EXPECT_EQ(MTime(f), before) << r.label;
            continue;
        }
        const auto age = zabalko::FileAge(f);
        ASSERT_TRUE(age.has_value());
        EXPECT_NEAR(*age, r.ole, 1e-6) << r.label;
    }
    // An odd second is lowered by one.
    zabalko::SetFileDateTime(f, 36526.0 + 3.0 / 86400.0);
    EXPECT_NEAR(*zabalko::FileAge(f), 36526.0 + 2.0 / 86400.0, 1e-9);
}

// A file's time is the local time read as mktime reads it, in a zone with
// summer time too: on ordinary days, in the hour skipped in spring and in
// the hour that comes twice in autumn.
TEST(Times, SetFileDateTimeReadsLocalTimeAsMktimeDoes)
{
    const char* const old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    Scratch s;
    const std::string f = s / "f";
    WriteFile(f, "x");
    struct Row {
        const char* label;
        int year, month, day, hour, minute;
    } rows[] = {
        {"winter", 2026, 1, 15, 10, 30}, {"summer", 2026, 7, 1, 23, 58},
        {"skipped_hour", 2026, 3, 29, 2, 30}, {"repeated_hour", 2026, 10, 25, 2, 30},
        {"day_before_spring", 2026, 3, 28, 2, 30}, {"new_year", 2027, 1, 1, 0, 0},
    };
    for (const Row& r : rows) {
        std::tm tm {};
        tm.tm_year = r.year - 1900;
        tm.tm_mon = r.month - 1;
        tm.tm_mday = r.day;
        tm.tm_hour = r.hour;
        tm.tm_min = r.minute;
        tm.tm_isdst = -1;
        // mktime normalizes the struct it is given and would move the skipped 2:30 to another
        // hour. It gets a copy, so that timegm below still sees the fields as written.
        std::tm copy = tm;
        const time_t expected = std::mktime(&copy);
        // The OLE date of that local time, computed apart from the product.
        const double days = static_cast<double>(timegm(&tm) / 86400 + 25569);
        zabalko::SetFileDateTime(f, days + (r.hour * 3600 + r.minute * 60) / 86400.0);
        EXPECT_EQ(MTime(f), static_cast<std::int64_t>(expected)) << r.label;
    }
    // An unset TZ means the system's zone but an empty one means UTC, so the two must be restored
    // differently.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(Times, OleDatesRoundTripThroughUnixTime)
{
    // The outer values are the first second of 1980 and the last even second of 2099, in UTC. All
    // four are even, so a two-second step would lose nothing.
    for (std::int64_t t : {315532800LL, 1000000000LL, 1700000000LL, 4102444798LL}) {
        std::int64_t back = 0;
        ASSERT_TRUE(OleDateToUnixTime(UnixTimeToOleDate(t), back));
        EXPECT_EQ(back, t);
    }
}

TEST(Probe, NeverTouchesAnExistingFileAndLeavesNothing)
{
    Scratch s;
    EXPECT_TRUE(platform::ProbeFileCreate(s / "_Test_.qwx"));
    EXPECT_FALSE(Exists(s / "_Test_.qwx"));
    WriteFile(s / "_Test_.qwx", "mine");
    ::chmod((s / "_Test_.qwx").c_str(), 0444);
    // An existing file counts as success even when it is read-only, and its content must survive
    // the probe.
    EXPECT_TRUE(platform::ProbeFileCreate(s / "_Test_.qwx"));
    EXPECT_EQ(ReadFile(s / "_Test_.qwx"), "mine");
    EXPECT_TRUE(s.Leftovers().empty());
    // The proc file system refuses new files even to root, so this fails whoever runs the test.
    EXPECT_FALSE(platform::ProbeFileCreate("/proc/self/_Test_.qwx"));
}

TEST(DeleteFileForced, DeletesReadOnlyFilesAndIgnoresMissingOnes)
{
    Scratch s;
    WriteFile(s / "ro", "x");
    ::chmod((s / "ro").c_str(), 0444);
    platform::DeleteFileForced(s / "ro");
    EXPECT_FALSE(Exists(s / "ro"));
    // Nothing is checked after these two calls: they pass by returning without an exception.
    platform::DeleteFileForced(s / "missing");
    platform::DeleteFileForced("");
}

TEST(Directories, ForceDirectoriesCreatesEveryLevel)
{
    Scratch s;
    EXPECT_TRUE(platform::ForceDirectories(s / "a/b/c/"));
    EXPECT_TRUE(platform::DirectoryExists(s / "a/b/c"));
    WriteFile(s / "file", "x");
    // A regular file stands where a folder is needed, so no level below it can be made.
    EXPECT_FALSE(platform::ForceDirectories(s / "file/sub"));
}

TEST(MayReplace, OnlyNothingOrAWritableRegularFile)
{
    Scratch s;
    WriteFile(s / "w", "x");
    WriteFile(s / "ro", "x");
    ::chmod((s / "ro").c_str(), 0444);
    ::mkdir((s / "dir").c_str(), 0755);
    ::symlink("nowhere", (s / "dangling").c_str());
    EXPECT_TRUE(platform::MayReplace(s / "missing"));
    EXPECT_TRUE(platform::MayReplace(s / "w"));
    // The link's target does not exist, so there is no file behind it to protect.
    EXPECT_TRUE(platform::MayReplace(s / "dangling"));
    EXPECT_FALSE(platform::MayReplace(s / "ro"));
    EXPECT_FALSE(platform::MayReplace(s / "dir"));
}

TEST(FreeSpace, QueriesTheFileSystemOrGivesMinusOne)
{
    Scratch s;
    EXPECT_GT(platform::DriveFreeSpace(s.Dir()), 0);
    // -1 means that the space is unknown, which differs from 0 on a full disk.
    EXPECT_EQ(platform::DriveFreeSpace(s / "missing/dir"), -1);
    EXPECT_EQ(platform::DriveFreeSpace(""), -1);
}

TEST(TempFile, CommitsIntoPlaceOrLeavesNothing)
{
    Scratch s;
    WriteFile(s / "final", "old");
    {
        // Leaving this block destroys the file without a Commit, which must remove the partial
        // file and keep "old".
        platform::TTempFile t;
        ASSERT_TRUE(t.Create(s / "final"));
        t.Stream().WriteBuffer("new", 3);
    }
    EXPECT_EQ(ReadFile(s / "final"), "old");
    EXPECT_TRUE(s.Leftovers().empty());
    platform::TTempFile t;
    ASSERT_TRUE(t.Create(s / "final"));
    t.Stream().WriteBuffer("new", 3);
    t.Commit();
    EXPECT_EQ(ReadFile(s / "final"), "new");
    // `t` is still alive here, so it is Commit and not the destructor that leaves no temporary
    // name behind.
    EXPECT_TRUE(s.Leftovers().empty());
}

}  // namespace
