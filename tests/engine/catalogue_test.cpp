// The catalogue in an archive's tail: damage found before a file takes its
// name, existing files kept until content that checked replaces them, one
// entry read from the access point before it. (The spans read on several
// cores: catalogue_threads_test.cpp.)
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>

#include "catalogue_fixture.h"
#include "format/appendable.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

TEST_F(Catalogue, NoExistingFileIsReplacedByContentThatDidNotCheck)
{
    PackAndPrepare();
    const std::string good = ReadFile(Archive());
    // The files that a damage leaves as they were: those from the one it
    // names on (every one, when the tail is damaged).
    struct Row {
        std::string name;
        std::string archive;
        int firstKept;     // the first file left as it was
        std::string named;  // what the failure names
    };
    std::vector<Row> rows;
    for (int i = 0; i < kEntries; ++i) {
        // Noise is stored: a piece of the file's data is in the stream as it
        // is, and a byte flipped there is found by the entry's CRC-32 alone.
        const std::string data = ReadFile(scratch / ("src/" + Name(i)));
        const std::size_t at = good.find(data.substr(20000, 64)) + 32;
        ASSERT_NE(at, std::string::npos);
        std::string bad = good;
        bad[at] ^= 0x40;
        rows.push_back({"entry_" + std::to_string(i), bad, i,
                        "the data of entry " + std::to_string(i + 1) +
                            " does not match its checksum in the archive's catalogue"});
    }
    {
        // A byte of the tail: the catalogue cannot be read, and the archive
        // is read from its first byte; the tail's records, or the stream's
        // checksum, fail at the end (which one depends on the byte).
        std::int64_t tailAt = 0;
        std::memcpy(&tailAt, good.data() + good.size() - 12, 8);
        std::string bad = good;
        bad[static_cast<std::size_t>(tailAt) + (good.size() - 37 - static_cast<std::size_t>(tailAt)) / 2] ^= 0x40;
        rows.push_back({"tail", bad, 0, ""});
    }
    {
        // An access point one byte later than it is, the catalogue's check
        // made to match: the span before it inflates to more than it says.
        std::size_t point = 0;
        rows.push_back({"access_point",
                        WithTail(good,
                                 [&](std::string& tail) {
                                     const TRecord r = FindRecord(tail);
                                     point = r.Count / 2;
                                     std::int64_t offset;
                                     std::memcpy(&offset, tail.data() + r.Points + 20 * point + 8, 8);
                                     ++offset;
                                     std::memcpy(tail.data() + r.Points + 20 * point + 8, &offset, 8);
                                     Recheck(tail, r);
                                 }),
                        -1, "damaged or cut short"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteRaw(row.archive);
        for (int i = 0; i < kEntries; ++i)
            WriteFile(Target() + "/" + Name(i), "the older " + Name(i));
        EXPECT_EQ(Unpack(z), drError);
        EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
        EXPECT_NE(z.LastFailureText().find(row.named), std::string::npos) << z.LastFailureText();
        const std::map<std::string, bool> replaced = Replaced();
        if (row.firstKept >= 0) {
            for (int i = 0; i < kEntries; ++i)
                EXPECT_EQ(replaced.at(Name(i)), i < row.firstKept) << Name(i);
            if (row.name != "tail") {
                EXPECT_NE(z.LastFailureText().find(Name(row.firstKept)), std::string::npos) << z.LastFailureText();
            }
        }
    }
    // And the whole archive replaces every one of them.
    WriteRaw(good);
    EXPECT_EQ(Unpack(z), drOK);
    for (const auto& [name, replaced] : Replaced())
        EXPECT_TRUE(replaced) << name;
}

TEST_F(Catalogue, EveryJobFindsWhatTheCatalogueGetsWrong)
{
    PackAndPrepare();
    const std::string good = ReadFile(Archive());
    struct Row {
        const char* name;
        std::function<void(std::string& tail, const TRecord& r)> change;
    };
    const std::vector<Row> rows = {
        // An entry's CRC-32, its size, its place; the record's own check.
        {"crc", [](std::string& t, const TRecord& r) {
             const std::size_t crcAt = r.At + 12 + (20 + Name(0).size()) + 8;
             Put32(t, crcAt, Get32(t, crcAt) ^ 1);
             Recheck(t, r);
         }},
        {"place", [](std::string& t, const TRecord& r) {
             const std::size_t atAt = r.At + 12 + (20 + Name(0).size()) + 20 + 12 + (20 + Name(1).size());
             Put32(t, atAt, Get32(t, atAt) + 1);
             Recheck(t, r);
         }},
        {"check", [](std::string& t, const TRecord& r) { Put32(t, r.Check, Get32(t, r.Check) ^ 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteRaw(WithTail(good, [&](std::string& tail) { row.change(tail, FindRecord(tail)); }));
        EXPECT_EQ(TestArchive(z), trDamagedArchive) << z.LastFailureText();
        EXPECT_EQ(Unpack(z), drError) << z.LastFailureText();
    }
}

TEST_F(Catalogue, OneEntryIsReadFromTheAccessPointBeforeIt)
{
    PackAndPrepare();
    std::string bad = ReadFile(Archive());
    // Every entry but the last damaged: the last is read from the point
    // before it, and the others are never inflated.
    for (int i = 0; i + 1 < kEntries; ++i) {
        const std::string data = ReadFile(scratch / ("src/" + Name(i)));
        bad[bad.find(data.substr(1000, 64)) + 32] ^= 0x40;
    }
    WriteRaw(bad);
    const std::string last = Name(kEntries - 1);
    z.SetFilesToExtract({last});
    EXPECT_EQ(Unpack(z), drOK) << z.LastFailureText();
    EXPECT_EQ(ReadFile(Target() + "/" + last), ReadFile(scratch / ("src/" + last)));
    EXPECT_EQ(ReadFile(Target() + "/" + Name(0)), "the older " + Name(0));
    // The content alone, as `cat` takes it.
    z.SetFilesToExtract({Name(kEntries - 2)});
    EXPECT_EQ(Unpack(z), drError);
    z.SetFilesToExtract({});
    EXPECT_EQ(TestArchive(z), trDamagedArchive);
}

}  // namespace
