// One failure, told by every host from the one record: the component's box
// in Czech and in English, the command line's English lines and exit
// status, and the record itself. Each row makes its failure for real and
// checks every host's text against the row.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "outcome.h"

using namespace zabalko;
using namespace zcli;
namespace fs = std::filesystem;

namespace {

// A scratch folder of its own for each object, removed with all its contents on destruction. The
// test declares it before the component, so the component is destroyed first, while its files
// still exist.
struct Folder {
    std::string Dir;
    Folder()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array, not a pointer to a literal.
        char name[] = "/tmp/zabalko-hosts-XXXXXX";
        Dir = ::mkdtemp(name);
    }
    ~Folder() { fs::remove_all(Dir); }
    std::string operator/(const std::string& rel) const { return Dir + "/" + rel; }
};

// Missing parent folders are created first, so "in/a.txt" works in a fresh folder. An existing
// file is replaced. The temporary stream closes at the end of its statement, so the bytes are
// written out before the next step reads them.
void Write(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs `start` and pumps until `done` is set and the component is idle.
void Await(TZabalko& z, const std::function<void()>& start, const std::optional<int>& done)
{
    start();
    // `done` must be empty on entry, or a result left from an earlier run would count as this
    // one's. Waiting for Threaded() to clear as well lets a row start its next run straight away.
    // The bound on the rounds turns a hang into a failed test.
    for (int i = 0; i < 600'000 && !(done && !z.Threaded()); ++i)
        CheckSynchronize(10);
    ASSERT_TRUE(done.has_value()) << "the run never ended";
}

struct Row {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Makes the failure with `z` in `f`: the command as the command line
    // would give it, then the run.
    std::function<void(TZabalko& z, const Folder& f, Options& options, std::optional<int>& done)> make;
    TOutcomeKind kind;
    const char* czech;    // the box, %s the folder
    const char* english;  // the box, %s the folder
    // Matched as a substring of the error output, so part of a line is enough, while the box texts
    // must match whole.
    const char* line;     // a line the command line says, %s the folder
    int status;
};

// Replaces each %s, so "%s/a.zlb" with folder "/tmp/x" gives "/tmp/x/a.zlb"; text without one
// comes back unchanged. The search restarts from the beginning each time, so `folder` must not
// itself contain %s.
std::string At(std::string text, const std::string& folder)
{
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s"))
        text.replace(at, 2, folder);
    return text;
}

// A small archive with a verifier of "heslo".
void PackOne(TZabalko& z, const Folder& f, std::optional<int>& done)
{
    Write(f / "in/a.txt", std::string(100000, 'a'));
    z.SetArchiveFile(f / "a.zlb");
    z.SetFilesToCompress({f / "in/a.txt"});
    z.SetPassWord("heslo");
    Await(z, [&] { z.Compress(); }, done);
    // Emptied so that the caller's next Await waits for its own run.
    done.reset();
}

const Row kRows[] = {
    {"no_archive_there",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         o.command = "test";
         o.args = {f / "none.zlb"};
         z.SetArchiveFile(f / "none.zlb");
         Await(z, [&] { z.Test(); }, done);
     },
     ocArchiveNotFound, "Zadaný archív neexistuje.", "The archive does not exist.",
     "%s/none.zlb: No such file or directory", kFailure},
    {"not_an_archive",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         Write(f / "text.txt", "plain text, no archive at all");
         o.command = "test";
         o.args = {f / "text.txt"};
         z.SetArchiveFile(f / "text.txt");
         Await(z, [&] { z.Test(); }, done);
     },
     ocNotAnArchive, "Byl zadán neplatný archív.", "Not an archive.",
     "'%s/text.txt' is not an archive (of this program)", kBadArchive},
    {"wrong_password",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         PackOne(z, f, done);
         o.command = "test";
         o.args = {f / "a.zlb"};
         o.passwordGiven = true;
         // The archive was packed with "heslo", so testing it with another password makes the
         // failure.
         z.SetPassWord("jine");
         Await(z, [&] { z.Test(); }, done);
     },
     ocBadPassword, "Špatné heslo.", "Wrong password.", "'%s/a.zlb': wrong password", kBadPassword},
    {"damaged",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         PackOne(z, f, done);
         std::ifstream in(f / "a.zlb", std::ios::binary);
         std::string bytes{std::istreambuf_iterator<char>(in), {}};
         // Cuts off the last 40 bytes. The packed file must be longer than that, since the
         // unsigned size would wrap below zero. The password stays as PackOne set it, so the
         // damage is the only thing wrong.
         bytes.resize(bytes.size() - 40);
         Write(f / "a.zlb", bytes);
         o.command = "test";
         o.args = {f / "a.zlb"};
         Await(z, [&] { z.Test(); }, done);
     },
     ocDamaged, "Archív je poškozený.", "The archive is damaged.", "the archive", kBadArchive},
    {"file_to_pack_missing",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         o.command = "pack";
         o.args = {f / "b.zlb", f / "gone.txt"};
         z.SetArchiveFile(f / "b.zlb");
         z.SetFilesToCompress({f / "gone.txt"});
         Await(z, [&] { z.Compress(); }, done);
     },
     ocFileNotFound, "Soubor '%s/gone.txt' nebyl nalezen.", "File '%s/gone.txt' not found.",
     "%s/gone.txt: No such file or directory", kFailure},
    {"name_not_in_archive",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         PackOne(z, f, done);
         o.command = "unpack";
         // PackOne stores only a.txt, so b.txt is a name the archive lacks.
         o.args = {f / "a.zlb", f / "out", "b.txt"};
         z.SetExtractDir(f / "out");
         z.SetFilesToExtract({"b.txt"});
         Await(z, [&] { z.DeCompress(); }, done);
     },
     ocNotInArchive, "V archívu nebylo nalezeno: 'b.txt'", "Not in the archive: 'b.txt'", "not in the archive: b.txt",
     kFailure},
    {"rename_to_a_name_there",
     [](TZabalko& z, const Folder& f, Options& o, std::optional<int>& done) {
         Write(f / "in/b.txt", "b");
         PackOne(z, f, done);
         // Packs again with both files, so that the new name is already taken when the rename
         // comes.
         z.SetFilesToCompress({f / "in/a.txt", f / "in/b.txt"});
         Await(z, [&] { z.Compress(); }, done);
         done.reset();
         o.command = "rename";
         o.args = {f / "a.zlb", "a.txt", "b.txt"};
         // Clears the list left by the pack, so the rename is the only change handed to Update.
         z.SetFilesToCompress({});
         z.SetRenames({{"a.txt", "b.txt"}});
         Await(z, [&] { z.Update(); }, done);
     },
     ocFailed, "Položka 'b.txt' již v archívu je.", "'b.txt' is already in the archive.",
     "'b.txt' is already in the archive, so 'a.txt' cannot take that name", kFailure},
};

class FailureHosts : public ::testing::TestWithParam<Row> {};

TEST_P(FailureHosts, EveryHostTellsTheRecord)
{
    const Row& row = GetParam();
    std::vector<std::string> boxes;
    // Collects the box texts instead of showing them; the old presenter is kept so it can be put
    // back at the end.
    const TMessagePresenter previous =
        SetMessagePresenter([&](const std::string&, const std::string& text) { boxes.push_back(text); });
    TOutcome record;
    // Each language makes the failure afresh, with a new folder and a new component, so nothing
    // carries over from the Czech pass.
    for (const TMessageLanguage language : {mlCzech, mlEnglish}) {
        Folder f;
        TZabalko z;
        z.SetMessageLanguage(language);
        std::optional<int> done;
        // One generic lambda serves all four events, whatever their result type. Await looks only
        // at whether `done` holds a value, not at which.
        const auto finish = [&](TZabalko&, auto result, bool) { done = static_cast<int>(result); };
        z.SetOnCompressFinish(finish);
        z.SetOnDeCompressFinish(finish);
        z.SetOnTestFinish(finish);
        z.SetOnUpdateFinish(finish);
        Options options;
        boxes.clear();
        row.make(z, f, options, done);
        // Counts the boxes of the whole row, so preparatory runs such as PackOne must show none.
        // It also guards the boxes[0] reads below.
        ASSERT_EQ(boxes.size(), 1u) << "one box";
        record = z.LastOutcome();
        EXPECT_EQ(record.Kind, row.kind) << record.Detail;
        EXPECT_EQ(boxes[0], BoxText(record.Message, record.Subject, language)) << "the box is the record's";
        EXPECT_EQ(boxes[0], At(language == mlCzech ? row.czech : row.english, f.Dir));
        EXPECT_FALSE(record.Detail.empty());
        // The command line, from the same record.
        std::ostringstream err;
        // Report's error output is caught by swapping the stream's buffer, which is put back
        // before the checks and before `err` goes out of scope.
        std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
        const int status = Report(z, options);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(status, row.status);
        EXPECT_NE(err.str().find(At(row.line, f.Dir)), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("zabalko: \n"), std::string::npos) << "no empty line";
    }
    SetMessagePresenter(previous);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureHosts, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
