// The compression run: every outcome with its box and the disk afterwards,
// stops, progress positions and the archive it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

// Packs small inputs and compares the result code, the message box, the failure text and what is
// left on disk. The outcome suite gives each row an earlier archive and one good file, lets the
// row's setup spoil something, runs Pack and checks that the earlier archive survived unless the
// run succeeded. Separate tests follow the progress events of a run and read the inflated archive
// byte by byte. The entry hook lies outside the component, so a test that sets it has to clear it
// again.
const std::string kCaption = "Chyba při kompresi";

class CompressRun : public EngineTest {
public:
    // Public because setups in kOutcomes are lambdas outside the class and reach it through their
    // CompressRun reference.
    std::string Archive() const { return scratch / "archive.zlb"; }
protected:
    void ExpectBox(const std::string& text)
    {
        // ASSERT keeps Shown[0] from being read on an empty list, but it leaves only this method;
        // the calling test goes on.
        ASSERT_EQ(boxes.Shown.size(), 1u) << "expected the box: " << text;
        EXPECT_EQ(boxes.Shown[0].first, kCaption);
        EXPECT_EQ(boxes.Shown[0].second, text);
    }
};

struct OutcomeCase {
    const char* name;
    // Runs after the default archive and file list are set, so a row changes only what makes it
    // differ; the "ok" row changes nothing.
    std::function<void(CompressRun&, TZabalko&, const Scratch&)> setup;
    TCompressResults result;
    // An empty text means that no box may appear at all, as when the run is stopped.
    std::string box;  // %s: the scratch folder
    bool oldArchiveKept;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompressOutcome : public CompressRun, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(CompressOutcome, GivesItsResultBoxAndLeavesTheDiskAsItWas)
{
    const OutcomeCase& c = GetParam();
    WriteFile(Archive(), "earlier archive");
    WriteFile(scratch / "in/a.txt", "alpha");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "in/a.txt"});
    // Comes last of the preparations so that a row can replace the archive name, the list or the
    // content of a.txt.
    c.setup(*this, z, scratch);
    EXPECT_EQ(Pack(z), c.result);
    // The hook of the stop row holds a reference to this test's component; left in place, it would
    // be called in later tests after that component is gone.
    SetEntryHookForTesting({});
    std::string box = c.box;
    for (auto at = box.find("%s"); at != std::string::npos; at = box.find("%s"))
        box.replace(at, 2, scratch.Dir());
    if (box.empty())
        EXPECT_TRUE(boxes.Shown.empty());
    else
        ExpectBox(box);
    // Content is compared, not existence, so an archive truncated or rewritten under the same name
    // counts as lost. Rows that point the component elsewhere check that this file was not
    // touched.
    EXPECT_EQ(ReadFile(Archive()) == "earlier archive", c.oldArchiveKept);
    EXPECT_EQ(z.RunKind(), 0);
}

// Some rows have two faults in order to pin which is reported: with neither archive nor files, the
// missing archive wins.
const OutcomeCase kOutcomes[] = {
    {"no_archive_and_no_files", [](auto&, TZabalko& z, auto&) { z.SetArchiveFile(""); z.SetFilesToCompress({}); },
     crNoArchive, "Není zadán cílový soubor.", true},
    {"no_files", [](auto&, TZabalko& z, auto&) { z.SetFilesToCompress({}); }, crNoFiles,
     "Nejsou zadány žádné soubory pro kompresi.", true},
    {"second_missing_reported_before_third",
     [](auto&, TZabalko& z, const Scratch& s) {
         // Two files are missing, and the box must name the earlier in list order. The good a.txt
         // in front shows that the search goes past the first line.
         z.SetFilesToCompress({s / "in/a.txt", s / "in/missing2.txt", s / "in/missing3.txt"});
     },
     crFileNotFound, "Soubor '%s/in/missing2.txt' nebyl nalezen.", true},
    {"directory_line", [](auto&, TZabalko& z, const Scratch& s) { z.SetFilesToCompress({s / "in"}); },
     crFileNotFound, "Soubor '%s/in' nebyl nalezen.", true},
    {"fifo_line",
     [](auto&, TZabalko& z, const Scratch& s) {
         ::mkfifo((s / "in/pipe").c_str(), 0644);
         // Nothing ever writes to this pipe, so a run that opened it for ordinary blocking reading
         // would hang instead of failing.
         z.SetFilesToCompress({s / "in/a.txt", s / "in/pipe"});
     },
     crFileNotFound, "Soubor '%s/in/pipe' nebyl nalezen.", true},
    {"backslash_in_name",
     [](auto&, TZabalko& z, const Scratch& s) {
         // The name holds one backslash, legal on Linux. Stored names separate folders with a
         // backslash, so this one would come back as b.txt in a folder a.
         WriteFile(s / "in/a\\b.txt", "x");
         z.SetFilesToCompress({s / "in/a.txt", s / "in/a\\b.txt"});
     },
     crError, "Název souboru '%s/in/a\\b.txt' nelze v archívu uložit.", true},
    {"name_that_is_not_utf8",
     [](auto&, TZabalko& z, const Scratch& s) {
         // The byte 0xFF occurs nowhere in valid UTF-8, so the name cannot be decoded.
         WriteFile(s / "in/\xFF.txt", "x");
         z.SetFilesToCompress({s / "in/a.txt", s / "in/\xFF.txt"});
     },
     crError, "Název souboru '%s/in/\xFF.txt' nelze v archívu uložit.", true},
    {"read_only_existing_archive",
     [](CompressRun& t, auto&, auto&) { ::chmod(t.Archive().c_str(), 0444); }, crCannotCreateArchive,
     "Cílový archív se nepodařilo vytvořit.", true},
    {"archive_folder_missing",
     [](auto&, TZabalko& z, const Scratch& s) { z.SetArchiveFile(s / "nowhere/x.zlb"); }, crCannotCreateArchive,
     "Cílový archív se nepodařilo vytvořit.", true},
    {"archive_is_a_directory",
     [](auto&, TZabalko& z, const Scratch& s) { z.SetArchiveFile(s / "in"); }, crCannotCreateArchive,
     "Cílový archív se nepodařilo vytvořit.", true},
    {"more_files_than_a_listing_holds",
     [](auto&, TZabalko& z, const Scratch& s) { z.SetFilesToCompress(TStrings(kMaxListedEntries + 1, s / "in/a.txt")); },
     crError, "Archív může obsahovat nejvýše 1000000 souborů.", true},
    {"stop_in_the_pre_pass",
     [](auto&, TZabalko& z, const Scratch& s) {
         z.SetFilesToCompress(TStrings(100, s / "in/a.txt"));
         // Static because the hook runs after this setup has returned; reset below so that a
         // repeated test counts from zero again. The stop comes at the fifth call, with most of
         // the 100 lines still to go.
         static int measured;
         measured = 0;
         SetEntryHookForTesting([&z] {
             if (++measured == 5)
                 z.Stop();
         });
     },
     crAborted, "", true},
    {"handler_throws",
     [](auto&, TZabalko& z, const Scratch& s) {
         WriteFile(s / "in/a.txt", Bytes(300000, false));
         z.SetOnCompress([](TZabalko&, const std::string&, auto, auto, auto, auto) { throw std::runtime_error("x"); });
     },
     crError, "Při kompresi došlo k chybě.", true},
    // Its size is 0 until it is read.
    {"file_of_proc",
     [](auto&, TZabalko& z, const Scratch&) { z.SetFilesToCompress({"/proc/self/status"}); }, crCannotOpenFile,
     "Soubor '/proc/self/status' se nepodařilo otevřít.", true},
    {"ok", [](auto&, auto&, auto&) {}, crOK, "", false},
};

TEST_F(CompressRun, WhatIsNoFileToPackIsNamedWithWhatItIs)
{
    ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0644), 0);
    const struct {
        std::string path;
        TCompressResults result;
        std::string text;
    } rows[] = {
        {scratch / "pipe", crFileNotFound, ": not a regular file (a folder, a pipe, a socket or a device)"},
        {"/dev/zero", crFileNotFound, ": not a regular file (a folder, a pipe, a socket or a device)"},
        {"/proc/self/status", crCannotOpenFile, ": its size is not known before it is read (a file of /proc or /sys)"},
        {scratch / "missing", crFileNotFound, ": No such file or directory"},
    };
    // No archive exists beforehand, unlike in the outcome suite, so the check after the loop shows
    // that none of the failures leaves one behind.
    z.SetArchiveFile(Archive());
    for (const auto& row : rows) {
        z.SetFilesToCompress({row.path});
        EXPECT_EQ(Pack(z), row.result) << row.path;
        EXPECT_EQ(z.LastFailureCause(), fcFile) << row.path;
        EXPECT_EQ(z.LastFailureText(), row.path + row.text);
    }
    EXPECT_FALSE(Exists(Archive()));
}

// The row names become parts of test names, so they must be unique and made of ASCII letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, CompressOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompressRun, AnUnreadableFileCannotBeOpened)
{
    // Root opens any file of a normal file system: it takes a write-only
    // kernel attribute to make its open fail.
    std::string unreadable = scratch / "in/secret";
    if (::geteuid() == 0) {
        unreadable = "/sys/bus/pci/rescan";
        // The open itself is the probe: where the attribute is missing or opens after all, there
        // is nothing to test with.
        if (::access(unreadable.c_str(), F_OK) != 0 || ::open(unreadable.c_str(), O_RDONLY) >= 0)
            GTEST_SKIP() << "no file here that root cannot read";
    } else {
        WriteFile(unreadable, "x");
        ::chmod(unreadable.c_str(), 0);
    }
    WriteFile(scratch / "in/a.txt", "a");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "in/a.txt", unreadable});
    EXPECT_EQ(Pack(z), crCannotOpenFile);
    ExpectBox("Soubor '" + unreadable + "' se nepodařilo otevřít.");
    // The readable a.txt comes first in the list, yet a later failure must not leave an archive
    // holding only that file.
    EXPECT_FALSE(Exists(Archive()));
    EXPECT_TRUE(z.SkippedFiles().empty());

    // Left out with its reason, the rest packed, when the host asks so.
    z.SetSkipUnreadableFiles(true);
    EXPECT_EQ(Pack(z), crOK);
    // The reason is the errno of the failed open, EACCES for the file without permissions and for
    // the kernel attribute alike.
    EXPECT_EQ(z.SkippedFiles(), (std::vector<TSkippedFile>{{unreadable, EACCES}}));
    TFilesSpec listed;
    TListRequest listing;
    listing.Archive = Archive();
    ASSERT_EQ(z.ListNow(listing, listed), irOK);
    ASSERT_EQ(listed.size(), 1u);
    // Only the end is compared, since the two choices of unreadable file share different lengths
    // of path with a.txt.
    EXPECT_TRUE(listed[0].FullName.ends_with("a.txt")) << listed[0].FullName;
}

TEST_F(CompressRun, OutcomesAreTheSameWithoutBoxes)
{
    z.SetDisplayMessages(false);
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "missing"});
    EXPECT_EQ(Pack(z), crFileNotFound);
    z.SetFilesToCompress({});
    EXPECT_EQ(Pack(z), crNoFiles);
    EXPECT_TRUE(boxes.Shown.empty());
    EXPECT_FALSE(Exists(Archive()));
}

TEST_F(CompressRun, StopAfterTheLastNotificationStillWritesTheArchive)
{
    WriteFile(scratch / "in/small.txt", "tiny");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "in/small.txt"});
    // With four bytes to pack, nothing of the entry is left to cut off when this stop arrives, so
    // the result is crOK and not crAborted.
    z.SetOnCompress([](TZabalko& sender, auto&&...) { sender.Stop(); });  // the end-of-entry event
    EXPECT_EQ(Pack(z), crOK);
    EXPECT_TRUE(Exists(Archive()));
}

TEST_F(CompressRun, ProgressPositionsStayWithinTheirSizes)
{
    std::vector<std::string> files;
    // The sizes add up to 871000, and the empty file in second place must get its own end-of-entry
    // event although it moves no total.
    const std::size_t sizes[] = {300000, 0, 70000, 1000, 500000};
    std::int64_t total = 0;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        files.push_back(scratch / ("in/f" + std::to_string(i)));
        WriteFile(files.back(), Bytes(sizes[i], false, static_cast<unsigned>(i)));
        total += static_cast<std::int64_t>(sizes[i]);
    }
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress(files);
    z.SetCompressLevel(clNone);
    struct Event {
        std::string file;
        std::int32_t filePos, fileSize, archivePos, archiveSize;
    };
    std::vector<Event> events;
    z.SetOnCompress([&](TZabalko&, const std::string& f, std::int32_t fp, std::int32_t fs, std::int32_t ap, std::int32_t as) {
        events.push_back({f, fp, fs, ap, as});
    });
    ASSERT_EQ(Pack(z), crOK);

    // Walks the events with the next expected file and the bytes finished before it. For the third
    // file these are 2 and 300000, so its closing event must show 70000 of 70000 and an archive
    // position of 370000.
    std::int64_t running = 0;
    std::size_t entry = 0;
    for (const Event& e : events) {
        EXPECT_EQ(e.archiveSize, total);
        EXPECT_LE(e.archivePos, e.archiveSize);
        // The bound on entry is tested first, because events after the last file would otherwise
        // index past both arrays.
        const bool endOfEntry = entry < files.size() && e.file == files[entry] && e.filePos == e.fileSize &&
                                e.archivePos == running + static_cast<std::int64_t>(sizes[entry]) &&
                                e.fileSize == static_cast<std::int32_t>(sizes[entry]);
        if (endOfEntry) {
            running += static_cast<std::int64_t>(sizes[entry]);
            ++entry;
            continue;
        }
        // A notification inside a header may show the previous entry's size
        // and a slightly negative position; inside data, 0 <= FilePos <= FileSize.
        EXPECT_LE(e.filePos, e.fileSize);
        // An entry header takes 20 bytes plus its name, and a position counted from the start of
        // the data is negative while the header is written. The bound allows 84 bytes.
        EXPECT_GE(e.filePos, -(20 + 64)) << e.file;
    }
    EXPECT_EQ(entry, files.size()) << "one end-of-entry event per file, with running totals";
    EXPECT_EQ(running, total);
    EXPECT_EQ(events.back().archivePos, total);
}

TEST_F(CompressRun, EmptyFileGivesOneEndOfEntryEvent)
{
    WriteFile(scratch / "in/empty", "");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "in/empty"});
    int events = 0;
    // Both sizes are 0 here, so a host that turns positions into percentages has to expect a zero
    // divisor.
    z.SetOnCompress([&](TZabalko&, const std::string&, std::int32_t fp, std::int32_t fs, std::int32_t ap, std::int32_t as) {
        ++events;
        EXPECT_EQ(fp, 0);
        EXPECT_EQ(fs, 0);
        EXPECT_EQ(ap, 0);
        EXPECT_EQ(as, 0);
    });
    ASSERT_EQ(Pack(z), crOK);
    EXPECT_EQ(events, 1);
}

TEST_F(CompressRun, WritesTheLayoutWithOrWithoutAVerifier)
{
    WriteFile(scratch / "in/a.txt", "alpha");
    WriteFile(scratch / "in/sub/ž.txt", "");
    z.SetArchiveFile(Archive());
    // The list names a.txt twice, which must give two entries: N is 3 and T is 5 + 0 + 5 = 10.
    z.SetFilesToCompress({scratch / "in/a.txt", scratch / "in/sub/ž.txt", scratch / "in/a.txt"});
    ASSERT_EQ(Pack(z), crOK);
    const std::string content = ZlibDecompress(ReadFile(Archive()));
    // Covers 14 bytes of signature and three 4-byte numbers; on shorter content the substr calls
    // below could throw.
    ASSERT_GE(content.size(), 26u);
    EXPECT_EQ(content.substr(0, 18), std::string("GRAVUL archive\0\0\0\0", 18)) << "L = 0";
    // Entry names as stored, in list order; the duplicate line gives a duplicate entry.
    EXPECT_NE(content.find(std::string("\x05\0\0\0" "a.txt", 9)), std::string::npos);
    // The folder is joined with a backslash, and ž is the single byte 0x9E instead of its two
    // UTF-8 bytes.
    EXPECT_NE(content.find("sub\\\x9E.txt"), std::string::npos);
    EXPECT_EQ(content.substr(18, 8), std::string("\x03\0\0\0\x0A\0\0\0", 8)) << "N = 3, T = 10";

    z.SetPassWord("heslo");
    ASSERT_EQ(Pack(z), crOK);
    const std::string withPassword = ZlibDecompress(ReadFile(Archive()));
    // Reads the low two bytes of the little-endian length. Without the casts a byte of 0x80 or
    // more could be sign-extended and make the result negative.
    const std::int32_t length = static_cast<unsigned char>(withPassword[14]) | static_cast<unsigned char>(withPassword[15]) << 8;
    EXPECT_GT(length, 0);
    // The verifier starts at offset 18, right after its length, where the archive without a
    // password had its entry count.
    EXPECT_EQ(withPassword.substr(18, 10), "$argon2id$");
    EXPECT_EQ(withPassword.find("heslo"), std::string::npos) << "the password itself is never stored";
}

}  // namespace
