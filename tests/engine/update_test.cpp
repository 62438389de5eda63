// Changing an archive without packing it again: files added and replaced,
// entries deleted and renamed, on classic, password-protected and encrypted
// archives, the new files appended to the old compressed bytes where the
// archive allows, and the old archive left as it was by a failure or a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runs/run_support.h"
#include "format/appendable.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

enum class Kind { Classic, Protected, Encrypted };

const char* KindName(Kind kind)
{
    return kind == Kind::Classic ? "classic" : kind == Kind::Protected ? "protected" : "encrypted";
}

// The tree every row starts from: text over several chunks, noise, a small
// file, and text again at the end.
const std::map<std::string, std::string>& Tree()
{
    static const std::map<std::string, std::string> tree = {
        {"a.txt", Bytes(300'000, true, 1)},
        {"sub/b.bin", Bytes(100'000, false, 2)},
        {"sub/c.txt", "the small one\n"},
        {"d.txt", Bytes(600'000, true, 3)},
    };
    return tree;
}
const std::vector<std::string> kOrder = {"a.txt", "sub/b.bin", "sub/c.txt", "d.txt"};

// The archive's names in order, "/" separated, and what they hold.
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries TreeEntries()
{
    Entries entries;
    for (const std::string& name : kOrder)
        entries.emplace_back(name, Tree().at(name));
    return entries;
}

struct UpdateCase {
    const char* name;
    // Sets the changes on the component (files below scratch/new).
    std::function<void(TZabalko&, const Scratch&)> change;
    TOutcomeKind outcome;
    bool unchanged;  // the archive file stays byte for byte
    // What the archive then holds, in order: made when the row runs, since
    // every test process registers every row and the contents are large.
    std::function<Entries()> after;
    std::vector<std::string> notFound;
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

Entries Without(Entries entries, const std::vector<std::string>& gone)
{
    std::erase_if(entries, [&](const auto& e) { return std::find(gone.begin(), gone.end(), e.first) != gone.end(); });
    return entries;
}

Entries Renamed(Entries entries, const std::map<std::string, std::string>& to)
{
    for (auto& [name, data] : entries)
        if (to.contains(name))
            name = to.at(name);
    return entries;
}

Entries With(Entries entries, const std::string& name, const std::string& data)
{
    for (auto& [n, d] : entries)
        if (n == name) {
            d = data;
            return entries;
        }
    entries.emplace_back(name, data);
    return entries;
}

bool InflatesWhole(const std::string& bytes)
{
    try {
        ZlibDecompress(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const std::string kNewText = Bytes(50'000, true, 7);

std::vector<UpdateCase> UpdateCases()
{
    const auto adding = [](const std::string& name, const std::string& data) {
        return [name, data](TZabalko& z, const Scratch& s) {
            WriteFile(s / ("new/" + name), data);
            z.SetBaseDir(s / "new");
            z.SetFilesToCompress({s / ("new/" + name)});
        };
    };
    const auto deleting = [](TStrings lines) { return [lines](TZabalko& z, const Scratch&) { z.SetFilesToDelete(lines); }; };
    const auto renaming = [](std::string from, std::string to) {
        return [from, to](TZabalko& z, const Scratch&) { z.SetRenames({{from, to}}); };
    };
    return {
        {"add_a_new_name", adding("e.txt", kNewText), ocDone, false, [] { return With(TreeEntries(), "e.txt", kNewText); }, {}},
        {"add_a_name_in_the_archive", adding("sub/c.txt", "new content"), ocDone, false,
         [] { return With(TreeEntries(), "sub/c.txt", "new content"); }, {}},
        {"add_into_an_emptied_archive",
         [](TZabalko& z, const Scratch& s) {
             z.SetFilesToDelete({"."});
             ASSERT_EQ(UpdateArchive(z), ocDone);
             z.SetFilesToDelete({});
             WriteFile(s / "new/e.txt", "e");
             z.SetBaseDir(s / "new");
             z.SetFilesToCompress({s / "new/e.txt"});
         },
         ocDone, false, [] { return Entries{{"e.txt", "e"}}; }, {}},
        {"delete_a_file", deleting({"sub/b.bin"}), ocDone, false, [] { return Without(TreeEntries(), {"sub/b.bin"}); }, {}},
        {"delete_the_last_file", deleting({"d.txt"}), ocDone, false, [] { return Without(TreeEntries(), {"d.txt"}); }, {}},
        {"delete_a_folder", deleting({"sub"}), ocDone, false, [] { return Without(TreeEntries(), {"sub/b.bin", "sub/c.txt"}); }, {}},
        {"delete_by_place", [](TZabalko& z, const Scratch&) { z.SetEntriesToDelete({1, 9}); }, ocNotInArchive, false,
         [] { return Without(TreeEntries(), {"sub/b.bin"}); }, {"#9"}},
        {"delete_a_pattern", deleting({"*.txt"}), ocDone, false, [] { return Without(TreeEntries(), {"a.txt", "sub/c.txt", "d.txt"}); }, {}},
        {"delete_a_name_not_there", deleting({"nothere", "a.txt"}), ocNotInArchive, false, [] { return Without(TreeEntries(), {"a.txt"}); },
         {"nothere"}},
        {"rename_a_file", renaming("a.txt", "z/a2.txt"), ocDone, false, [] { return Renamed(TreeEntries(), {{"a.txt", "z/a2.txt"}}); }, {}},
        {"rename_a_folder", renaming("sub", "lib"), ocDone, false,
         [] { return Renamed(TreeEntries(), {{"sub/b.bin", "lib/b.bin"}, {"sub/c.txt", "lib/c.txt"}}); }, {}},
        {"rename_onto_a_name_that_stays", renaming("a.txt", "d.txt"), ocFailed, true, TreeEntries, {}},
        {"rename_a_name_not_there", renaming("nothere", "x"), ocNotInArchive, true, TreeEntries, {"nothere"}},
        // A name at the end of a separator moves into that folder, as mv does.
        {"rename_into_a_folder", renaming("a.txt", "sub/"), ocDone, false,
         [] { return Renamed(TreeEntries(), {{"a.txt", "sub/a.txt"}}); }, {}},
        // Nothing makes a file that is also a folder: the archive stays.
        {"rename_a_file_onto_a_folder", renaming("a.txt", "sub"), ocFailed, true, TreeEntries, {}},
        {"rename_a_folder_onto_a_file", renaming("sub", "d.txt"), ocFailed, true, TreeEntries, {}},
        {"rename_a_file_below_a_file", renaming("a.txt", "d.txt/a.txt"), ocFailed, true, TreeEntries, {}},
        {"add_a_file_onto_a_folder", adding("sub", "x"), ocFailed, true, TreeEntries, {}},
        {"add_a_file_below_a_file", adding("d.txt/x", "x"), ocFailed, true, TreeEntries, {}},
    };
}

class Updates : public EngineTest, public ::testing::WithParamInterface<std::tuple<Kind, UpdateCase>> {
protected:
    void PackTree(Kind kind)
    {
        TStrings files;
        for (const std::string& name : kOrder) {
            WriteFile(scratch / ("src/" + name), Tree().at(name));
            files.push_back(scratch / ("src/" + name));
        }
        z.SetArchiveFile(scratch / "a.zlb");
        z.SetBaseDir(scratch / "src");
        z.SetFilesToCompress(files);
        z.SetPassWord(kind == Kind::Classic ? "" : "heslo");
        z.SetEncrypt(kind == Kind::Encrypted);
        ASSERT_EQ(Pack(z), crOK);
        z.SetFilesToCompress({});
        z.SetBaseDir("");
    }

    // The archive's entries, read back by a listing and an unpack, and its
    // test.
    Entries ReadBack()
    {
        TFilesSpec list;
        EXPECT_EQ(z.ReadArchiveInfo(list), irOK);
        const std::string target = scratch / ("out" + std::to_string(++FUnpacks));
        z.SetExtractDir(target);
        z.SetFilesToExtract({});
        EXPECT_EQ(Unpack(z), drOK);
        EXPECT_EQ(TestArchive(z), trOK);
        Entries entries;
        for (const TFileSpec& e : list) {
            std::string name = e.FullName;
            std::replace(name.begin(), name.end(), '\\', '/');
            entries.emplace_back(name, ReadFile(target + "/" + name));
        }
        return entries;
    }

private:
    int FUnpacks = 0;
};

TEST_P(Updates, GiveWhatTheChangedTreeWouldGive)
{
    const auto& [kind, c] = GetParam();
    PackTree(kind);
    c.change(z, scratch);
    const std::string old = ReadFile(scratch / "a.zlb");
    EXPECT_EQ(UpdateArchive(z), c.outcome) << z.LastFailureText();
    EXPECT_EQ(z.NotFoundInArchive(), c.notFound);
    EXPECT_EQ(ReadFile(scratch / "a.zlb") == old, c.unchanged);
    z.SetFilesToDelete({});
    z.SetEntriesToDelete({});
    z.SetRenames({});
    EXPECT_EQ(ReadBack(), c.after());
    // The archive keeps its kind; one without encryption is one zlib stream
    // that any inflater reads whole.
    const TArchiveKind expected = kind == Kind::Classic ? akClassic : kind == Kind::Protected ? akVerifier : akEncrypted;
    EXPECT_EQ(z.LastOutcome().Archive, expected);
    EXPECT_EQ(InflatesWhole(ReadFile(scratch / "a.zlb")), kind != Kind::Encrypted);
}

INSTANTIATE_TEST_SUITE_P(Table, Updates,
                         ::testing::Combine(::testing::Values(Kind::Classic, Kind::Protected, Kind::Encrypted),
                                            ::testing::ValuesIn(UpdateCases())),
                         [](const auto& info) {
                             return std::string(KindName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace

namespace {

class UpdateBytes : public Updates {
protected:
    // The stream's byte where the tail begins, from the mark in the last
    // block.
    static std::int64_t TailAt(const std::string& archive)
    {
        std::int64_t at = 0;
        std::memcpy(&at, archive.data() + archive.size() - 4 - 8, 8);
        return at;
    }
    // The first byte after the stored header where two archives differ.
    static std::size_t CommonAfterHeader(const std::string& a, const std::string& b, std::size_t headerEnd)
    {
        std::size_t i = headerEnd;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        return i;
    }
};

TEST_F(UpdateBytes, OneUpdateOfAnArchiveAtATime)
{
    PackTree(Kind::Classic);
    const std::string archive = scratch / "a.zlb";
    const std::string old = ReadFile(archive);
    WriteFile(scratch / "new/e.txt", "e");
    z.SetBaseDir(scratch / "new");
    z.SetFilesToCompress({scratch / "new/e.txt"});

    // Another update holds the archive: this one changes nothing and says so.
    const int other = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(UpdateArchive(z), ocFailed);
    EXPECT_NE(z.LastOutcome().Detail.find("another update of this archive is under way"), std::string::npos)
        << z.LastOutcome().Detail;
    EXPECT_EQ(ReadFile(archive), old);

    // That update has put its archive in place and ends: the new file is
    // the archive, free to change.
    WriteFile(scratch / "b.zlb", old);
    ASSERT_EQ(::rename((scratch / "b.zlb").c_str(), archive.c_str()), 0);
    EXPECT_EQ(UpdateArchive(z), ocDone) << z.LastFailureText();
    ::close(other);
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    EXPECT_EQ(list.size(), kOrder.size() + 1);
}

TEST_F(UpdateBytes, AddingNewNamesCopiesTheOldCompressedBytesAndPatchesTheHeader)
{
    for (const Kind kind : {Kind::Classic, Kind::Protected}) {
        SCOPED_TRACE(KindName(kind));
        PackTree(kind);
        const std::string old = ReadFile(scratch / "a.zlb");
        WriteFile(scratch / "new/e.txt", kNewText);
        z.SetBaseDir(scratch / "new");
        z.SetFilesToCompress({scratch / "new/e.txt"});
        // At another level: entries deflated again would differ.
        z.SetCompressLevel(clFastest);
        ASSERT_EQ(UpdateArchive(z), ocDone);
        z.SetCompressLevel(clDefault);
        const std::string now = ReadFile(scratch / "a.zlb");
        // The stored header: the same bytes but N and T, which sit last.
        const std::size_t headerEnd = 7 + (static_cast<unsigned char>(old[3]) | static_cast<unsigned char>(old[4]) << 8);
        EXPECT_EQ(now.compare(0, headerEnd - 8, old, 0, headerEnd - 8), 0);
        EXPECT_NE(now.compare(headerEnd - 8, 8, old, headerEnd - 8, 8), 0);
        // Then the old entries' compressed bytes, as they were.
        const std::int64_t tail = TailAt(old);
        EXPECT_GE(CommonAfterHeader(old, now, headerEnd), static_cast<std::size_t>(tail));
        // And the content is the old content with the new header, then the
        // new entry: what the reader gives is what was there.
        const std::string before = ZlibDecompress(old);
        const std::string after = ZlibDecompress(now);
        std::int64_t entriesEnd = 0;
        std::memcpy(&entriesEnd, old.data() + old.size() - 4 - 20, 8);
        const std::size_t header = headerEnd - 7;
        EXPECT_EQ(after.compare(header, static_cast<std::size_t>(entriesEnd) - header, before, header,
                                static_cast<std::size_t>(entriesEnd) - header),
                  0);
        EXPECT_EQ(ReadBack(), With(TreeEntries(), "e.txt", kNewText));
        z.SetFilesToCompress({});
    }
}

TEST_F(UpdateBytes, AChangeInTheMiddleKeepsTheCompressedBytesAroundIt)
{
    // Five entries of 48 KiB, text and noise, with access points every 32
    // KiB: inside entries and before them. A change to the third keeps the
    // stream before the access point before it and after the first access
    // point after it as they were; only the span between is deflated again.
    // At another level: entries deflated again would differ.
    SetPointSpacingForTesting(32 * 1024);
    struct TSpacing {
        ~TSpacing() { SetPointSpacingForTesting(0); }
    } spacing;
    constexpr std::size_t kSize = 3 << 14;
    const std::vector<std::string> names = {"p1.txt", "p2.bin", "mid.txt", "s1.bin", "s2.txt"};
    const auto contents = [&] {
        Entries entries;
        for (std::size_t i = 0; i < names.size(); ++i)
            entries.emplace_back(names[i], Bytes(kSize, names[i].ends_with(".txt"), static_cast<unsigned>(i + 1)));
        return entries;
    };
    struct Row {
        const char* name;
        std::function<void()> change;
        std::function<Entries()> after;
    };
    const std::vector<Row> rows = {
        {"delete", [&] { z.SetFilesToDelete({"mid.txt"}); }, [&] { return Without(contents(), {"mid.txt"}); }},
        {"rename", [&] { z.SetRenames({{"mid.txt", "moved.txt"}}); },
         [&] { return Renamed(contents(), {{"mid.txt", "moved.txt"}}); }},
        {"replace",
         [&] {
             WriteFile(scratch / "new/mid.txt", kNewText);
             z.SetBaseDir(scratch / "new");
             z.SetFilesToCompress({scratch / "new/mid.txt"});
         },
         [&] { return With(contents(), "mid.txt", kNewText); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TStrings files;
        for (const auto& [name, data] : contents()) {
            WriteFile(scratch / ("src/" + name), data);
            files.push_back(scratch / ("src/" + name));
        }
        z.SetArchiveFile(scratch / "a.zlb");
        z.SetBaseDir(scratch / "src");
        z.SetFilesToCompress(files);
        ASSERT_EQ(Pack(z), crOK);
        z.SetFilesToCompress({});
        z.SetBaseDir("");
        const std::string old = ReadFile(scratch / "a.zlb");
        row.change();
        z.SetCompressLevel(clFastest);
        ASSERT_EQ(UpdateArchive(z), ocDone);
        z.SetCompressLevel(clDefault);
        z.SetFilesToDelete({});
        z.SetRenames({});
        z.SetFilesToCompress({});
        z.SetBaseDir("");
        const std::string now = ReadFile(scratch / "a.zlb");
        // Before: p1 and p2 (3 MiB of content), less the span before mid:
        // more than p1's text deflates to, which the other level would
        // have deflated otherwise. (Noise is stored alike at every level.)
        const std::size_t textDeflated = kSize / 8;
        const std::size_t headerEnd = 7 + (static_cast<unsigned char>(old[3]) | static_cast<unsigned char>(old[4]) << 8);
        EXPECT_GT(CommonAfterHeader(old, now, headerEnd), textDeflated + kSize);
        // After: s1 and s2 up to the tail, less the span after mid, the same
        // bytes at their new place: s2's text among them.
        std::size_t common = 0;
        const auto oldTail = static_cast<std::size_t>(TailAt(old));
        const auto nowTail = static_cast<std::size_t>(TailAt(now));
        while (common < oldTail && common < nowTail && old[oldTail - 1 - common] == now[nowTail - 1 - common])
            ++common;
        EXPECT_GT(common, textDeflated + kSize / 4);
        EXPECT_EQ(ReadBack(), row.after());
        EXPECT_TRUE(InflatesWhole(now));
        std::filesystem::remove_all(scratch / "src");
        std::filesystem::remove_all(scratch / "new");
    }
}

TEST_F(UpdateBytes, NoUpdateGoesOnAfterDamage)
{
    // One byte of b.bin's noise (stored as it is) flipped: nothing tells it
    // but the entry's checksum. An add of a new name, which copies the
    // entries as they are, finds it as a delete and a rename do, and the
    // archive stays byte for byte.
    PackTree(Kind::Classic);
    std::string bytes = ReadFile(scratch / "a.zlb");
    const std::string& noise = Tree().at("sub/b.bin");
    bytes[bytes.find(noise.substr(50000, 64)) + 32] ^= 0x40;
    WriteFile(scratch / "a.zlb", bytes);
    WriteFile(scratch / "new/e.txt", kNewText);
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"add", [&] {
             z.SetBaseDir(scratch / "new");
             z.SetFilesToCompress({scratch / "new/e.txt"});
         }},
        {"delete", [&] { z.SetFilesToDelete({"d.txt"}); }},
        {"rename", [&] { z.SetRenames({{"d.txt", "e.txt"}}); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        EXPECT_EQ(UpdateArchive(z), ocDamaged) << z.LastFailureText();
        EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
        EXPECT_EQ(ReadFile(scratch / "a.zlb"), bytes);
        z.SetFilesToCompress({});
        z.SetBaseDir("");
        z.SetFilesToDelete({});
        z.SetRenames({});
    }
}

TEST_F(UpdateBytes, AStopAtAnyStepLeavesTheArchiveAsItWas)
{
    // Each step: every file measured, every entry read, the copy of the
    // old bytes, every entry written.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"append", [&] {
             WriteFile(scratch / "new/e.txt", kNewText);
             z.SetBaseDir(scratch / "new");
             z.SetFilesToCompress({scratch / "new/e.txt"});
         }},
        {"replace", [&] {
             WriteFile(scratch / "new/d.txt", kNewText);
             z.SetBaseDir(scratch / "new");
             z.SetFilesToCompress({scratch / "new/d.txt"});
         }},
        {"delete", [&] { z.SetFilesToDelete({"sub/b.bin"}); }},
        {"rename", [&] { z.SetRenames({{"sub", "lib"}}); }},
    };
    // Every way on a classic archive; an encrypted one is always written
    // whole, as a delete is.
    const std::vector<std::pair<Kind, std::size_t>> rows = {
        {Kind::Classic, 0}, {Kind::Classic, 1}, {Kind::Classic, 2}, {Kind::Classic, 3}, {Kind::Encrypted, 2}};
    for (const auto& [kind, row] : rows) {
        PackTree(kind);
        const std::string old = ReadFile(scratch / "a.zlb");
        {
            const auto& [name, change] = changes[row];
            SCOPED_TRACE(std::string(KindName(kind)) + " " + name);
            z.SetFilesToCompress({});
            z.SetFilesToDelete({});
            z.SetRenames({});
            change();
            int steps = 0;
            SetEntryHookForTesting([&] { ++steps; });
            ASSERT_EQ(UpdateArchive(z), ocDone);
            WriteFile(scratch / "a.zlb", old);
            ASSERT_GT(steps, 2);
            for (int at = 1; at <= steps; ++at) {
                int seen = 0;
                SetEntryHookForTesting([&] {
                    if (++seen == at)
                        z.Stop();
                });
                EXPECT_EQ(UpdateArchive(z), ocStopped) << "step " << at;
                EXPECT_EQ(ReadFile(scratch / "a.zlb"), old) << "step " << at;
            }
            SetEntryHookForTesting({});
        }
    }
}

}  // namespace
