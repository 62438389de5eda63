// Extraction stays beneath its target: no entry is written through a
// symbolic link that was in the target before the run, whatever it points
// at; a link at an entry's own name is replaced; names that would have met
// after a prefix cut in the middle of a folder name stay apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

namespace fs = std::filesystem;

class BeneathTarget : public EngineTest {
public:
    std::string Archive() const { return scratch / "archive.zlb"; }
    std::string Target() const { return scratch / "out"; }
    std::string Outside() const { return scratch / "outside"; }
    TDeCompressResults UnpackFixture(const FixtureArchive& a)
    {
        WriteFile(Archive(), ZlibCompress(FixtureContent(a)));
        z.SetArchiveFile(Archive());
        z.SetExtractDir(Target());
        return Unpack(z);
    }
    // Every file below `dir`, relative, with its content.
    static std::map<std::string, std::string> Tree(const std::string& dir)
    {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && !e.is_symlink())
                files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
        return files;
    }
};

struct LinkCase {
    const char* name;
    const char* linkAt;      // below the target
    const char* linkTo;      // the link's text
    const char* entry;       // stored name
    TDeCompressResults result;
};

class LinkInTarget : public BeneathTarget, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInTarget, NothingOutsideChangesAndTheLinkDecides)
{
    const LinkCase& c = GetParam();
    WriteFile(Outside() + "/victim.txt", "old");
    WriteFile(Target() + "/inner/kept.txt", "kept");
    fs::create_directories(fs::path(Target() + "/" + c.linkAt).parent_path());
    ASSERT_EQ(::symlink(c.linkTo, (Target() + "/" + c.linkAt).c_str()), 0);

    EXPECT_EQ(UnpackFixture({.Entries = {{c.entry, "new"}}}), c.result);
    EXPECT_EQ(Tree(Outside()), (std::map<std::string, std::string>{{"victim.txt", "old"}}));
    if (c.result == drCannotCreateFile) {
        ASSERT_EQ(boxes.Shown.size(), 1u);
        EXPECT_EQ(boxes.Shown[0].second, "Soubor '" + Target() + "/" + NativeName(c.entry) + "' se nepodařilo vytvořit.");
        EXPECT_EQ(Tree(Target()), (std::map<std::string, std::string>{{"inner/kept.txt", "kept"}}));
    } else {
        struct stat st {};
        ASSERT_EQ(::lstat((Target() + "/" + c.linkAt).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link at the entry's name is replaced by the file";
        EXPECT_EQ(ReadFile(Target() + "/" + c.linkAt), "new");
    }
}

const LinkCase kLinkCases[] = {
    {"link_folder_to_outside_existing_file", "linkdir", "../outside", "linkdir\\victim.txt", drCannotCreateFile},
    {"link_folder_to_outside_new_file", "linkdir", "../outside", "linkdir\\fresh.txt", drCannotCreateFile},
    {"link_folder_to_outside_new_subfolder", "linkdir", "../outside", "linkdir\\sub\\fresh.txt", drCannotCreateFile},
    {"link_deeper_in_the_path", "a/b/linkdir", "../../../outside", "a\\b\\linkdir\\victim.txt", drCannotCreateFile},
    {"link_to_a_folder_inside_the_target", "alias", "inner", "alias\\new.txt", drCannotCreateFile},
    {"link_at_the_final_name_to_outside", "victim.txt", "../outside/victim.txt", "victim.txt", drOK},
    {"dangling_link_at_the_final_name", "victim.txt", "nowhere", "victim.txt", drOK},
};
INSTANTIATE_TEST_SUITE_P(Links, LinkInTarget, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BeneathTarget, FilesFromFoldersThatShareTheStartOfTheirNamesStayApart)
{
    // Cut mid-name, "p/a1/f.txt" and "p/a/1/f.txt" were stored as "1\f.txt"
    // and "\1\f.txt" and came back as one file.
    WriteFile(scratch / "p/a1/f.txt", "first");
    WriteFile(scratch / "p/a/1/f.txt", "second");
    z.SetArchiveFile(Archive());
    z.SetFilesToCompress({scratch / "p/a1/f.txt", scratch / "p/a/1/f.txt"});
    ASSERT_EQ(Pack(z), crOK);
    z.SetExtractDir(Target());
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(Tree(Target()), (std::map<std::string, std::string>{{"a1/f.txt", "first"}, {"a/1/f.txt", "second"}}));
}

}  // namespace
