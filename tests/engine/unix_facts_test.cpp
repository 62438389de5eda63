// What a Linux user's files are beyond their bytes: permission bits,
// symbolic links and empty folders, packed with StoreUnixFacts and made
// again by an unpack, and what an archive's links may never do.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zabalko/folder_walk.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

namespace fs = std::filesystem;

void Link(const std::string& text, const std::string& at)
{
    ASSERT_EQ(::symlink(text.c_str(), at.c_str()), 0) << at;
}

void Chmod(const std::string& path, mode_t mode)
{
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What is at `path` itself: "-", "d" or "l" with the permission bits, and a
// link's text ("" when nothing is there).
struct Found {
    char Kind = 0;
    unsigned Mode = 0;
    std::string Link;
};

Found Look(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    Found f{S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : '-', static_cast<unsigned>(st.st_mode & 07777), ""};
    if (f.Kind == 'l') {
        f.Link = fs::read_symlink(path).string();
        f.Mode = 0;
    }
    return f;
}

// The files, folders and links below `dir` with what they are.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const Found f = Look(e.path().string());
        out[e.path().lexically_relative(dir).string()] =
            std::string(1, f.Kind) + (f.Kind == '-' ? ReadFile(e.path().string()) : f.Link);
    }
    return out;
}

class UnixFacts : public EngineTest {
protected:
    // Packs `dir` itself and everything below it, as the command line does.
    TCompressResults PackTree(const std::string& dir, const std::string& archive)
    {
        std::vector<std::string> lines{dir};
        TWalkFailure failure;
        EXPECT_EQ(EntriesBelow(dir, lines, failure, {.Folders = true, .LinksAsLinks = true}), wrOK);
        z.SetArchiveFile(archive);
        z.SetFilesToCompress(lines);
        z.SetStoreUnixFacts(true);
        return Pack(z);
    }
};

TEST_F(UnixFacts, ModesLinksAndEmptyFoldersComeBackAsTheyWere)
{
    const std::string tree = scratch / "home/tree";
    WriteFile(scratch / "home/outside.txt", "not to be packed");
    // What an unpack gives a folder that the archive does not record.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const unsigned fresh = 0777 & ~mask;
    struct Row {
        const char* path;
        char kind;
        unsigned modeOnDisk;  // as made here (a link: its text below)
        unsigned modeBack;    // as an unpack makes it
        const char* link;
        bool recorded = true;  // listed: not a folder of 0755 that holds anything
    };
    const Row rows[] = {
        {"run.sh", '-', 0755, 0755, ""},
        {"private", '-', 0700, 0700, ""},
        {"secret.txt", '-', 0600, 0600, ""},
        {"plain.txt", '-', 0644, 0644, ""},
        {"read-only.txt", '-', 0444, 0444, ""},
        {"setuid", '-', 04755, 0755, ""},  // never set again
        {"in-tree", 'l', 0, 0, "plain.txt"},
        {"to-outside", 'l', 0, 0, "../outside.txt"},
        {"absolute", 'l', 0, 0, "/etc/passwd"},
        {"dangling", 'l', 0, 0, "nowhere"},
        {"to-folder", 'l', 0, 0, "sub"},
        {"sub", 'd', 0750, 0750, ""},
        {"sub/f.txt", '-', 0640, 0640, ""},
        {"aaa", 'd', 0700, 0700, ""},  // empty, and sorts before a file's folder
        {"b", 'd', 0755, fresh, "", false},
        {"b/c.txt", '-', 0644, 0644, ""},
        {"empty", 'd', 0711, 0711, ""},
        {"empty/nested", 'd', 0755, 0755, ""},
    };
    fs::create_directories(tree);
    for (const Row& r : rows) {
        const std::string at = tree + "/" + r.path;
        if (r.kind == 'd')
            fs::create_directories(at);
        else if (r.kind == 'l')
            Link(r.link, at);
        else
            WriteFile(at, std::string("content of ") + r.path);
    }
    for (const Row& r : rows)
        if (r.kind != 'l')
            Chmod(tree + "/" + r.path, r.modeOnDisk);

    Chmod(tree, 0755);  // holds everything: not recorded, whatever the umask
    ASSERT_EQ(PackTree(tree, scratch / "a.zlb"), crOK);
    z.SetExtractDir(scratch / "out");
    ASSERT_EQ(Unpack(z), drOK);
    std::map<std::string, std::string> expected;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(Look(scratch / "out/tree/" + r.path).Mode, r.modeBack);
        expected[r.path] = std::string(1, r.kind) +
                           (r.kind == '-' ? std::string("content of ") + r.path : std::string(r.link));
    }
    EXPECT_EQ(Snapshot(scratch / "out/tree"), expected);
    EXPECT_EQ(Look(scratch / "out/tree").Kind, 'd');

    // The listing: each kind, mode and link's text, the folders and links
    // after the files; the set-user-ID bit is listed as stored.
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    std::map<std::string, const TFileSpec*> byName;
    for (const TFileSpec& e : list)
        byName[e.FullName] = &e;
    std::set<std::string> folders;
    for (const TFileSpec& e : list)
        if (e.Kind == ekFolder)
            folders.insert(e.FullName);
    EXPECT_EQ(folders, (std::set<std::string>{"tree\\aaa", "tree\\empty", "tree\\empty\\nested", "tree\\sub"}));
    for (const Row& r : rows) {
        if (!r.recorded)
            continue;
        SCOPED_TRACE(r.path);
        std::string stored = std::string("tree\\") + r.path;
        std::replace(stored.begin(), stored.end(), '/', '\\');
        ASSERT_TRUE(byName.contains(stored));
        const TFileSpec& e = *byName[stored];
        EXPECT_EQ(e.Kind, r.kind == 'd' ? ekFolder : r.kind == 'l' ? ekLink : ekFile);
        EXPECT_EQ(e.Mode, r.kind == 'l' ? 0777 : static_cast<std::int32_t>(r.modeOnDisk));
        EXPECT_EQ(e.LinkTarget, r.link);
        EXPECT_EQ(e.Attr & faReadOnly, r.kind == '-' && (r.modeOnDisk & 0200) == 0 ? faReadOnly : 0);
    }
    const auto firstFact = std::find_if(list.begin(), list.end(), [](const TFileSpec& e) { return e.Kind != ekFile; });
    EXPECT_TRUE(std::all_of(firstFact, list.end(), [](const TFileSpec& e) { return e.Kind != ekFile; }));
    EXPECT_EQ(TestArchive(z), trOK);
}

TEST_F(UnixFacts, AFolderSwappedForALinkAfterTheWalkIsNeverReadThrough)
{
    // Files of a name the walk found, in a folder it must not read: what a
    // link put in place of a walked folder would lead to.
    WriteFile(scratch / "secret/x.txt", "root's secret");
    const std::string tree = scratch / "home/tree";
    for (int i = 0; i < 100; ++i)
        WriteFile(tree + "/a/f" + std::to_string(i) + ".txt", "ordinary");
    WriteFile(tree + "/zz/x.txt", "mine");
    const auto swap = [&] {
        fs::rename(tree + "/zz", tree + "/zz.old");
        Link(scratch / "secret", tree + "/zz");
    };
    struct Row {
        const char* name;
        bool whilePacking;  // swapped at the first file's event, else before the run
    };
    for (const Row r : {Row{"after_the_walk", false}, Row{"while_packing", true}}) {
        SCOPED_TRACE(r.name);
        if (fs::exists(tree + "/zz.old")) {  // the row before swapped it
            fs::remove(tree + "/zz");
            fs::rename(tree + "/zz.old", tree + "/zz");
        }
        std::vector<std::string> lines{tree};
        TWalkFailure failure;
        ASSERT_EQ(EntriesBelow(tree, lines, failure, {.Folders = true, .LinksAsLinks = true}), wrOK);
        z.SetArchiveFile(scratch / "a.zlb");
        z.SetFilesToCompress(lines);
        z.SetStoreUnixFacts(true);
        // The worker runs ahead of the events by fewer entries than come
        // before the folder's file: the swap is before that file is opened.
        bool swapped = false;
        z.SetOnCompress([&](TZabalko&, auto&&...) {
            if (r.whilePacking && !swapped) {
                swapped = true;
                swap();
            }
        });
        if (!r.whilePacking)
            swap();
        EXPECT_NE(Pack(z), crOK);
        z.SetOnCompress({});
        EXPECT_THAT(z.LastOutcome().Detail, ::testing::HasSubstr("a folder on its way is now a link"));
        EXPECT_FALSE(fs::exists(scratch / "a.zlb"));
    }
}

TEST_F(UnixFacts, WithoutThePropertyTheArchiveIsClassic)
{
    // A default component packs what a link leads to, and after the entries
    // only the tail that every reader skips: what every older reader reads.
    WriteFile(scratch / "t/a.txt", "abc");
    Chmod(scratch / "t/a.txt", 0755);
    Link("a.txt", scratch / "t/ln");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "t/a.txt", scratch / "t/ln"});
    ASSERT_EQ(Pack(z), crOK);
    const std::string content = ZlibDecompress(ReadFile(scratch / "a.zlb"));
    // The header, then two entries of 20 bytes, their names and "abc", then
    // the names record (two keys), the folders record (none), the catalogue
    // (the two entries' headers with 12 bytes each, one access point) and
    // the mark: no record of facts.
    EXPECT_EQ(content.size(), 26u + (20 + 5 + 3) + (20 + 2 + 3) + (12 + 2 * 8) + 12 +
                                  (12 + (20 + 5 + 12) + (20 + 2 + 12) + 4 + 20 + 4) + 28);
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 2u);
    for (const TFileSpec& e : list) {
        EXPECT_EQ(e.Kind, ekFile);
        EXPECT_EQ(e.Mode, -1);
        EXPECT_EQ(e.Attr, faArchive);
        EXPECT_EQ(e.Size, 3);
    }
}

TEST_F(UnixFacts, FollowLinksPacksWhatALinkLeadsTo)
{
    WriteFile(scratch / "t/a.txt", "abc");
    Chmod(scratch / "t/a.txt", 0700);
    Link("a.txt", scratch / "t/ln");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "t/ln"});
    z.SetStoreUnixFacts(true);
    z.SetFollowLinks(true);
    ASSERT_EQ(Pack(z), crOK);
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Kind, ekFile);
    EXPECT_EQ(list[0].Mode, 0700);
    EXPECT_EQ(list[0].Size, 3);
}

TEST_F(UnixFacts, TheArchiveIsNeverPackedIntoItself)
{
    WriteFile(scratch / "d/a.txt", "abc");
    WriteFile(scratch / "d/self.zlb", "an earlier archive, or any file");
    ASSERT_EQ(::link((scratch / "d/self.zlb").c_str(), (scratch / "d/hard.zlb").c_str()), 0);
    z.SetArchiveFile(scratch / "d/self.zlb");
    z.SetFilesToCompress({scratch / "d/a.txt", scratch / "d/hard.zlb", scratch / "d/self.zlb"});
    ASSERT_EQ(Pack(z), crOK);
    EXPECT_EQ(z.LeftOutFiles(), (TStrings{scratch / "d/hard.zlb", scratch / "d/self.zlb"}));
    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FullName, "a.txt");
    // Only the archive itself given: nothing to pack, and it stays as it was.
    const std::string before = ReadFile(scratch / "d/self.zlb");
    z.SetFilesToCompress({scratch / "d/self.zlb"});
    EXPECT_EQ(Pack(z), crNoFiles);
    EXPECT_EQ(ReadFile(scratch / "d/self.zlb"), before);
}

TEST_F(UnixFacts, AFileThatIsNoArchiveIsToldApart)
{
    WriteFile(scratch / "a.txt", "abc");
    z.SetArchiveFile(scratch / "classic.zlb");
    z.SetFilesToCompress({scratch / "a.txt"});
    ASSERT_EQ(Pack(z), crOK);
    z.SetArchiveFile(scratch / "sealed.zlb");
    z.SetPassWord("heslo");
    z.SetEncrypt(true);
    ASSERT_EQ(Pack(z), crOK);
    WriteFile(scratch / "empty", "");
    WriteFile(scratch / "zlib-but-no-archive", ZlibCompress("some other program's data"));
    Link("a.txt", scratch / "link-to-text");
    const std::pair<const char*, bool> rows[] = {
        {"a.txt", true},         {"zlib-but-no-archive", true}, {"link-to-text", true}, {"classic.zlb", false},
        {"sealed.zlb", false},   {"missing", false},            {"empty", false},       {".", false},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(IsFileButNoArchive(scratch / name), expected) << name;
}

// --- What an archive's links may never do -----------------------------------------

struct TrustCase {
    const char* name;
    // Unpacked one after the other into the same target; `outside` is the
    // folder beside it that nothing may reach.
    std::function<std::vector<FixtureArchive>(const std::string& outside)> archives;
    TDeCompressResults last;  // the outcome of the last unpack (the ones before succeed)
    std::map<std::string, std::string> target;  // what the target holds then (Snapshot)
};

void PrintTo(const TrustCase& c, std::ostream* os)
{
    *os << c.name;
}

const TrustCase kTrustCases[] = {
    {"a_folder_through_a_link_the_archive_made",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{{.Trailer = FactsTrailer({{"ln", 2, 0777, outside}, {"ln\\sub"}})}};
     },
     drError, {{"ln", "l@"}}},  // a folder below a link of the archive: no tree
    {"a_link_in_place_of_a_folder_with_content",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{
             {.Entries = {{"d\\f.txt", "mine"}}, .Trailer = FactsTrailer({{"d", 2, 0777, outside}})}};
     },
     drError, {{"d", "d"}, {"d/f.txt", "-mine"}}},  // a link where the archive has a folder: no tree
    {"a_link_over_a_file_of_the_same_archive",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{
             {.Entries = {{"x", "data"}}, .Trailer = FactsTrailer({{"x", 2, 0777, outside + "/outside.txt"}})}};
     },
     drOK, {{"x", "l@/outside.txt"}}},
    {"a_later_file_in_place_of_a_link",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{{.Trailer = FactsTrailer({{"ln", 2, 0777, outside + "/outside.txt"}})},
                                            {.Entries = {{"ln", "new"}}}};
     },
     drOK, {{"ln", "-new"}}},
    {"a_later_file_in_place_of_a_link_to_a_folder",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{{.Trailer = FactsTrailer({{"ln", 2, 0777, outside}})},
                                            {.Entries = {{"ln", "new"}}}};
     },
     drOK, {{"ln", "-new"}}},
    {"a_later_file_below_a_link",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{{.Trailer = FactsTrailer({{"ln", 2, 0777, outside}})},
                                            {.Entries = {{"ln\\x.txt", "evil"}}}};
     },
     drCannotCreateFile, {{"ln", "l@"}}},
    {"a_later_link_below_a_link",
     [](const std::string& outside) {
         return std::vector<FixtureArchive>{{.Trailer = FactsTrailer({{"ln", 2, 0777, outside}})},
                                            {.Trailer = FactsTrailer({{"ln\\x", 2, 0777, "evil"}})}};
     },
     drCannotCreateFile, {{"ln", "l@"}}},
};

class LinkTrust : public ExtractRun, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(LinkTrust, NothingIsWrittenOutsideTheTarget)
{
    const TrustCase& c = GetParam();
    const std::string outside = scratch / "outside";
    WriteFile(outside + "/outside.txt", "outside");
    const std::map<std::string, std::string> before = Snapshot(outside);
    const std::vector<FixtureArchive> archives = c.archives(outside);
    Prepare();
    for (std::size_t i = 0; i < archives.size(); ++i) {
        WriteFixture(archives[i]);
        EXPECT_EQ(Unpack(z), i + 1 == archives.size() ? c.last : drOK) << "archive " << i;
    }
    EXPECT_EQ(Snapshot(outside), before);
    std::map<std::string, std::string> expected;
    for (auto [path, what] : c.target) {
        if (what.starts_with("l@"))
            what = "l" + outside + what.substr(2);
        expected[path] = what;
    }
    EXPECT_EQ(Snapshot(Target()), expected);
}

INSTANTIATE_TEST_SUITE_P(Archives, LinkTrust, ::testing::ValuesIn(kTrustCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractRun, KeepExistingFilesTreatsALinkAsAFile)
{
    // A link of the archive is not put over a file there, nor a file of the
    // archive over a link there; both are named as kept.
    WriteFile(Target() + "/x", "mine");
    Link("anywhere", Target() + "/y");
    WriteFixture({.Entries = {{"y", "archive's"}}, .Trailer = FactsTrailer({{"x", 2, 0777, "elsewhere"}})});
    Prepare();
    z.SetKeepExistingFiles(true);
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(Snapshot(Target()), (std::map<std::string, std::string>{{"x", "-mine"}, {"y", "lanywhere"}}));
    EXPECT_EQ(z.KeptFiles(), (TStrings{Target() + "/y", Target() + "/x"}));
    // Without it, each takes the other's place, and nothing is written
    // through the link.
    z.SetKeepExistingFiles(false);
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(Snapshot(Target()), (std::map<std::string, std::string>{{"x", "lelsewhere"}, {"y", "-archive's"}}));
}

TEST_F(ExtractRun, FoldersTakeTheirModesAfterTheirEntriesAndOnlyWhenThisRunMadeThem)
{
    fs::create_directories(Target() + "/mine");
    Chmod(Target() + "/mine", 0750);
    WriteFixture({.Entries = {{"locked\\inner\\f.txt", "f"}, {"mine\\g.txt", "g"}},
                  .Trailer = FactsTrailer({{"locked", 1, 0555}, {"locked\\inner", 1, 0500}, {"mine", 1, 0777},
                                           {"locked\\empty", 1, 0700}})});
    Prepare();
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(Look(Target() + "/locked").Mode, 0555u);
    EXPECT_EQ(Look(Target() + "/locked/inner").Mode, 0500u);
    EXPECT_EQ(Look(Target() + "/locked/empty").Mode, 0700u);
    EXPECT_EQ(Look(Target() + "/mine").Mode, 0750u);  // there before the run
    EXPECT_EQ(ReadFile(Target() + "/locked/inner/f.txt"), "f");
    for (const char* folder : {"/locked/inner", "/locked"})
        Chmod(Target() + folder, 0755);  // so that the scratch folder can go
}

// Removes the folder `name` in `dirFd` with everything below it, part by
// part: a path walk through thousands of folders costs as much again for
// every one.
void RemoveDeep(int dirFd, const char* name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name;
    DIR* listing = ::fdopendir(fd);
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view part = entry->d_name;
        if (part == "." || part == "..")
            continue;
        if (entry->d_type == DT_DIR)
            RemoveDeep(fd, entry->d_name);
        else
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(listing);
    EXPECT_EQ(::unlinkat(dirFd, name, AT_REMOVEDIR), 0) << name;
}

TEST_F(ExtractRun, AnEntryThousandsOfFoldersDeepTakesAStopOnItsWay)
{
    // One entry thousands of folders deep: its folders are made one after
    // the other, with no event between them.
    constexpr int kDepth = 8000;
    std::string name;
    for (int i = 0; i < kDepth; ++i)
        name += "a\\";
    name += "f";
    WriteFixture({.Entries = {{name, "x"}}});
    Prepare();
    int made = 0;
    zabalko::platform::SetFolderMadeForTesting([&] {
        if (++made == 2000)
            z.Stop();
    });
    EXPECT_EQ(Unpack(z), drAborted);
    // Stopped within a look's worth of folders, far from the bottom.
    EXPECT_LT(made, 2000 + 2048);
    // Without the stop, the whole way is made.
    made = 0;
    zabalko::platform::SetFolderMadeForTesting([&] { ++made; });
    z.SetExtractDir(scratch / "whole");
    EXPECT_EQ(Unpack(z), drOK);
    zabalko::platform::SetFolderMadeForTesting({});
    EXPECT_EQ(made, kDepth);
    const int scratchFd = ::open(scratch.Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* folder : {"target", "whole"})
        RemoveDeep(scratchFd, folder);
    ::close(scratchFd);
}

// Every folder below `dir` whose mode is not 0700, with its mode.
std::map<std::string, unsigned> WiderThanTheOwners(const std::string& dir)
{
    std::map<std::string, unsigned> wider;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const Found f = Look(e.path().string());
        if (f.Kind == 'd' && f.Mode != 0700)
            wider[e.path().lexically_relative(dir).string()] = f.Mode;
    }
    return wider;
}

TEST_F(ExtractRun, FoldersAreTheOwnersAloneUntilTheWholeArchiveIsRead)
{
    // A private folder of many files, one below it of a group, a shared one
    // with its sticky bit, and one the archive tells nothing of.
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back({"private\\f" + std::to_string(i) + ".txt", "secret"});
    entries.push_back({"private\\group\\g.txt", "g"});
    entries.push_back({"shared\\s.txt", "s"});
    entries.push_back({"plain\\p.txt", "p"});
    const FixtureArchive archive{
        .Entries = entries,
        .Trailer = FactsTrailer({{"private", 1, 0700}, {"private\\group", 1, 0750}, {"shared", 1, 01777}})};
    const std::string whole = ZlibCompress(FixtureContent(archive));
    const mode_t mask = ::umask(022);
    ::umask(mask);

    using Modes = std::map<std::string, unsigned>;
    // The stored modes once the archive is read whole; a run that ends
    // before leaves every folder its owner's alone.
    const Modes settled{{"private/group", 0750}, {"shared", 01777}, {"plain", 0777 & ~mask}};
    struct Row {
        const char* name;
        std::string bytes;
        int stopAtEvent;  // the handler stops the run at this event; -1 never
        TDeCompressResults result;
        Modes after;      // the folders wider than 0700 after the run
    };
    const Row rows[] = {
        {"whole", whole, -1, drOK, settled},
        {"cut_short", whole.substr(0, whole.size() - 40), -1, drError, {}},
        {"stopped", whole, 10, drAborted, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(Target());
        WriteRaw(r.bytes);
        Prepare();
        // At every file's event, the folders made so far: none wider than
        // its owner's.
        int events = 0;
        Modes seenWider;
        z.SetOnDeCompress([&](TZabalko& sender, const std::string&, std::int64_t, std::int64_t, std::int64_t,
                              std::int64_t) {
            for (const auto& [folder, mode] : WiderThanTheOwners(Target()))
                seenWider[folder] = mode;
            if (events++ == r.stopAtEvent)
                sender.Stop();
        });
        EXPECT_EQ(Unpack(z), r.result);
        z.SetOnDeCompress({});
        EXPECT_EQ(seenWider, Modes{});
        EXPECT_EQ(WiderThanTheOwners(Target()), r.after);
        EXPECT_TRUE(fs::exists(Target() + "/private/f0.txt"));
    }
}

}  // namespace
