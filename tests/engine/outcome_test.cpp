// One outcome record for every job: its kind projects onto the job's own
// enumeration, the message it showed names its subject, and every outcome
// but success carries a detail that names the file or the archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "memory_stream.h"
#include "platform/platform.h"
#include "runs/run_support.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

namespace fs = std::filesystem;

// Drives the component through failing jobs and compares the record each one leaves with a table
// of expectations. A row's function prepares files and settings in a fresh scratch folder, runs
// one job and returns its result as a plain int; the parameterized test then reads the record, the
// last message box and the failure accessors. Further tests cover a stopped listing, the archive
// kind found by a reading, and the texts of the enumerations. Hooks set for a single job are
// cleared right after it, before any check.
struct OutcomeCase {
    const char* name;
    // Sets the component up and runs the job; returns its own enumeration's
    // value as the finish event or the call gave it.
    std::function<int(TZabalko&, const Scratch&)> run;
    TOutcomeKind kind;
    TMessageId message;
    TFailureCause cause;
    // Compared as a prefix, so a row may leave off a tail that varies, such as the number after
    // "near byte".
    const char* detail;  // %s: the scratch folder
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Filled(std::string text, const std::string& dir)
{
    // The search starts from the beginning after each replacement, so `dir` must not contain "%s"
    // itself, or the loop would not end. With dir "/t", "%s/a.txt: not below the base folder
    // %s/elsewhere/" takes two rounds and becomes "/t/a.txt: not below the base folder
    // /t/elsewhere/".
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, dir);
    return text;
}

int List(TZabalko& z)
{
    // Only the result counts here; the listing itself is dropped on return.
    TFilesSpec list;
    return z.ReadArchiveInfo(list);
}

int Cat(TZabalko& z)
{
    // The unpacked bytes go to a stream that nobody reads, as only the result is wanted.
    MemoryStream out;
    return z.DeCompressToStream(out);
}

// A packed archive "a.zlb" of src/a.txt, with the component set to read it.
void Packed(TZabalko& z, const Scratch& s, const std::string& password = {})
{
    WriteFile(s / "src/a.txt", "abc");
    z.SetArchiveFile(s / "a.zlb");
    z.SetFilesToCompress({s / "src/a.txt"});
    z.SetPassWord(password);
    // ASSERT_EQ can stand only in a function returning void, and on failure it leaves just this
    // function: the row that called it still goes on to its job.
    ASSERT_EQ(Pack(z), crOK);
    // The password is cleared after packing, so the reading job starts without one. The row for a
    // protected archive relies on this.
    z.SetPassWord({});
    z.SetExtractDir(s / "out");
}

const OutcomeCase kCases[] = {
    {"pack_no_archive", [](TZabalko& z, const Scratch&) { return int(Pack(z)); }, ocNoArchive, miNoTargetFile,
     fcOther, "no archive is given"},
    {"pack_no_files",
     [](TZabalko& z, const Scratch& s) {
         z.SetArchiveFile(s / "a.zlb");
         return int(Pack(z));
     },
     ocNoFiles, miNoFilesToCompress, fcOther, "no files are given to pack"},
    {"pack_missing_file",
     [](TZabalko& z, const Scratch& s) {
         z.SetArchiveFile(s / "a.zlb");
         z.SetFilesToCompress({s / "nope.txt"});
         return int(Pack(z));
     },
     ocFileNotFound, miFileNotFound, fcFile, "%s/nope.txt: No such file or directory"},
    {"pack_a_name_with_a_backslash",
     [](TZabalko& z, const Scratch& s) {
         // A backslash is an ordinary character in a Linux file name, so the file can be created
         // and the refusal has to come from the packer.
         WriteFile(s / "a\\b.txt", "x");
         z.SetArchiveFile(s / "a.zlb");
         z.SetFilesToCompress({s / "a\\b.txt"});
         return int(Pack(z));
     },
     ocFailed, miNameNotStorable, fcFile,
     "%s/a\\b.txt: its name holds a '\\' or is not valid UTF-8, which an archive cannot store"},
    {"pack_encrypted_without_a_password",
     [](TZabalko& z, const Scratch& s) {
         WriteFile(s / "a.txt", "x");
         z.SetArchiveFile(s / "a.zlb");
         z.SetFilesToCompress({s / "a.txt"});
         z.SetEncrypt(true);
         return int(Pack(z));
     },
     ocFailed, miEncryptNeedsPassword, fcOther, "encrypting an archive needs a password, and none is set"},
    {"pack_outside_the_base_folder",
     [](TZabalko& z, const Scratch& s) {
         WriteFile(s / "a.txt", "x");
         z.SetArchiveFile(s / "a.zlb");
         z.SetFilesToCompress({s / "a.txt"});
         // The folder is never created: the row needs only a path that s / "a.txt" does not lie
         // below. The expected detail shows it with a closing slash that is not given here.
         z.SetBaseDir(s / "elsewhere");
         return int(Pack(z));
     },
     ocOutsideBaseDir, miOutsideBaseDir, fcOther, "%s/a.txt: not below the base folder %s/elsewhere/"},
    {"list_missing_archive",
     [](TZabalko& z, const Scratch& s) {
         z.SetArchiveFile(s / "nope.zlb");
         return List(z);
     },
     ocArchiveNotFound, miArchiveNotFound, fcFile, "%s/nope.zlb: No such file or directory"},
    {"test_a_folder_as_the_archive",
     [](TZabalko& z, const Scratch& s) {
         fs::create_directories(s / "dir.zlb");
         z.SetArchiveFile(s / "dir.zlb");
         return int(TestArchive(z));
     },
     ocArchiveNotFound, miArchiveNotFound, fcFile,
     "%s/dir.zlb: not a regular file (a folder, a pipe, a socket or a device)"},
    {"cat_not_an_archive",
     [](TZabalko& z, const Scratch& s) {
         WriteFile(s / "t.zlb", "plain text");
         z.SetArchiveFile(s / "t.zlb");
         return Cat(z);
     },
     ocNotAnArchive, miInvalidArchive, fcDamagedArchive, "%s/t.zlb: not an archive of this program"},
    {"unpack_without_the_password",
     [](TZabalko& z, const Scratch& s) {
         Packed(z, s, "heslo");
         return int(Unpack(z));
     },
     ocBadPassword, miBadPassword, fcOther, "%s/a.zlb: protected by a password, and none was given"},
    {"unpack_no_target",
     [](TZabalko& z, const Scratch& s) {
         Packed(z, s);
         z.SetExtractDir({});
         return int(Unpack(z));
     },
     ocNoExtractDir, miNoExtractDir, fcOther, "no target folder is given"},
    {"unpack_disk_full",
     [](TZabalko& z, const Scratch& s) {
         Packed(z, s);
         // The packed file holds the 3 bytes "abc", so reporting 1 free byte makes the space check
         // fail with exactly the numbers in the expected detail.
         platform::SetDriveFreeSpaceForTesting([](const std::string&) { return std::int64_t{1}; });
         const int r = Unpack(z);
         // The replacement belongs to the platform layer, not to this component, so it would
         // outlive the row and starve later unpacking.
         platform::SetDriveFreeSpaceForTesting({});
         return r;
     },
     ocDiskFull, miDiskFull, fcFile, "%s/out: No space left on device (3 bytes to write, 1 free)"},
    {"unpack_a_name_not_in_the_archive",
     [](TZabalko& z, const Scratch& s) {
         Packed(z, s);
         // One name is present and one is absent; the detail must name only the absent one.
         z.SetFilesToExtract({"a.txt", "b.txt"});
         return int(Unpack(z));
     },
     ocNotInArchive, miNotInArchive, fcNone, "not in the archive: 'b.txt'"},
    {"test_damaged",
     [](TZabalko& z, const Scratch& s) {
         Packed(z, s);
         // One byte is added behind a good archive, so all that was packed is still intact and the
         // only damage is the surplus at the end.
         WriteFile(s / "a.zlb", ReadFile(s / "a.zlb") + "x");
         return int(TestArchive(z));
     },
     ocDamaged, miArchiveDamaged, fcDamagedArchive, "data follows the end of the compressed stream (near byte"},
    {"list_damaged",
     [](TZabalko& z, const Scratch& s) {
         Packed(z, s);
         // The same damage as in the row above gives the same kind, cause and detail, but a
         // listing shows another message than a test does.
         WriteFile(s / "a.zlb", ReadFile(s / "a.zlb") + "x");
         return List(z);
     },
     ocDamaged, miDeCompressError, fcDamagedArchive, "data follows the end of the compressed stream (near byte"},
};

// The fixture supplies the component, the scratch folder and the recorded message boxes; the
// interface supplies the row.
class Outcome : public EngineTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, TheRecordProjectsOntoTheJobAndNamesWhatFailed)
{
    const OutcomeCase& c = GetParam();
    const int result = c.run(z, scratch);
    const TOutcome& o = z.LastOutcome();
    EXPECT_EQ(o.Kind, c.kind);
    // The job's own value is the projection of the kind.
    const std::set<int> projections = {CompressResult(c.kind), DeCompressResult(c.kind), TestResult(c.kind),
                                       InfoResult(c.kind)};
    // The row's int no longer tells which enumeration it came from, so a match with any of the
    // four projections of the kind is accepted.
    EXPECT_TRUE(projections.contains(result)) << result;
    EXPECT_EQ(o.Message, c.message);
    // Fatal, because back() on an empty container is undefined.
    ASSERT_FALSE(boxes.Shown.empty());
    EXPECT_EQ(boxes.Shown.back().second, MessageText(o.Message, o.Subject)) << "the box is the record's message";
    EXPECT_EQ(o.Cause, c.cause);
    EXPECT_EQ(z.LastFailureCause(), c.cause);
    EXPECT_TRUE(o.Detail.starts_with(Filled(c.detail, scratch.Dir()))) << o.Detail;
    EXPECT_EQ(z.LastFailureText(), o.Detail);
}

// The row's name becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Jobs, Outcome, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stopped listing says so in its record, though its result stays irError.
TEST_F(EngineTest, AStoppedListingSaysSo)
{
    WriteFile(scratch / "a.txt", "x");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "a.txt"});
    ASSERT_EQ(Pack(z), crOK);
    // The stop has to arrive while ReadArchiveInfo is running, and that call blocks this thread,
    // so it is made from within through the hook.
    SetEntryHookForTesting([this] { z.Stop(); });
    TFilesSpec list;
    const TInfoResults r = z.ReadArchiveInfo(list);
    // The lambda holds `this`, which is gone when the test ends, so the hook must not stay set.
    SetEntryHookForTesting({});
    EXPECT_EQ(r, irError);
    EXPECT_EQ(z.LastOutcome().Kind, ocStopped);
    EXPECT_EQ(z.LastFailureCause(), fcNone);
}

// What the reader found the archive to be: a host tells a password that
// was not needed from one that was.
TEST_F(EngineTest, TheRecordSaysWhatKindOfArchiveWasRead)
{
    WriteFile(scratch / "a.txt", "x");
    z.SetFilesToCompress({scratch / "a.txt"});
    const struct {
        const char* name;
        const char* password;
        // Separates the two rows that share a password: without it the password gives akVerifier,
        // with it akEncrypted.
        bool encrypt;
        TArchiveKind kind;
    } rows[] = {
        {"classic", "", false, akClassic},
        {"verifier", "heslo", false, akVerifier},
        {"encrypted", "heslo", true, akEncrypted},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        z.SetArchiveFile(scratch / (std::string(r.name) + ".zlb"));
        z.SetPassWord(r.password);
        z.SetEncrypt(r.encrypt);
        ASSERT_EQ(Pack(z), crOK);
        // From the second row on, this also shows that a new job replaces the record, since the
        // TestArchive of the row before had left its own kind there.
        EXPECT_EQ(z.LastOutcome().Archive, akUnknown) << "a pack reads no archive";
        z.SetPassWord("heslo");  // given to every reading, needed or not
        EXPECT_EQ(TestArchive(z), trOK);
        EXPECT_EQ(z.LastOutcome().Archive, r.kind);
    }
}

// Every value of every enumeration has its English text.
TEST(OutcomeTexts, EveryValueHasItsOwnEnglishText)
{
    std::set<std::string> seen;
    // Fails on the fallback text, which means a value without an entry, and on a text already in
    // the given set, where insert reports false.
    const auto distinct = [&](const char* text, int value, std::set<std::string>& within) {
        EXPECT_STRNE(text, "unknown outcome") << value;
        EXPECT_TRUE(within.insert(text).second) << "two values share \"" << text << "\"";
    };
    // One set for each enumeration: two values of the same one may not share a text, but values of
    // different ones may.
    std::set<std::string> c, d, t, i, k;
    // This loop and those below step through the integers between two named values, so a value
    // added after the last one is checked only when the bound is moved to it.
    for (int v = crOK; v <= crOutsideBaseDir; ++v)
        distinct(ResultText(static_cast<TCompressResults>(v)), v, c);
    for (int v = drOK; v <= drNotInArchive; ++v)
        distinct(ResultText(static_cast<TDeCompressResults>(v)), v, d);
    for (int v = trOK; v <= trBusy; ++v)
        distinct(ResultText(static_cast<TTestResults>(v)), v, t);
    for (int v = irOK; v <= irBusy; ++v)
        distinct(ResultText(static_cast<TInfoResults>(v)), v, i);
    for (int v = ocDone; v <= ocNotInArchive; ++v)
        distinct(OutcomeKindText(static_cast<TOutcomeKind>(v)), v, k);
    // Messages need only be non-empty in both languages; they are not compared with each other.
    for (int v = miCompressBusy; v <= miUpdateError; ++v) {
        EXPECT_FALSE(MessageText(static_cast<TMessageId>(v), "x").empty()) << v;
        EXPECT_FALSE(MessageTextEnglish(static_cast<TMessageId>(v), "x").empty()) << v;
    }
}

}  // namespace

// Fixes the exact English wording, with and without a subject, and checks that the Czech box is
// MessageText unchanged.
TEST(OutcomeTexts, EnglishBoxesAreSentencesAndCzechOnesTheComponentsOwn)
{
    const struct {
        TMessageId message;
        const char* subject;
        const char* english;
    } rows[] = {
        {miDeCompressError, "", "Unpacking failed."},
        {miCannotOpenFile, "/tmp/a b", "File '/tmp/a b' cannot be opened."},
        {miAlreadyInArchive, "x", "'x' is already in the archive."},
        // A name at the end takes no full stop.
        {miNotInArchive, "docs/a.txt", "Not in the archive: docs/a.txt"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(BoxText(r.message, r.subject, mlEnglish), r.english);
        EXPECT_EQ(BoxText(r.message, r.subject, mlCzech), MessageText(r.message, r.subject));
    }
}
