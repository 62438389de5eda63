// The pull reader as a host uses it: every kind of entry from a file, a
// pipe or memory, each file's bytes as far as wanted, a skipped entry not
// read, and the failures as the jobs record them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "memory_stream.h"
#include "test_support.h"
#include "zabalko/reader.h"

using namespace zabalko;
using namespace ztest;

namespace {

// A stream that gives no seek and no size: a pipe.
class PipeLike final : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        if (offset == 0 && origin == soCurrent)
            return Pos;
        throw EReadError("a pipe cannot seek", ESPIPE);
    }
};

struct Seen {
    TEntryKind Kind;
    std::string Content;  // a file's bytes, a link's text
    bool operator==(const Seen&) const = default;
};

class PullReader : public EngineTest {
protected:
    // a.txt, 3 MiB of noise in big.bin (stored, so that its bytes stand in
    // the file, and spans of the catalogue inside it), sub/c.txt, an empty
    // folder and a link.
    void SetUp() override
    {
        const std::string src = scratch / "src";
        WriteFile(src + "/a.txt", "abc");
        WriteFile(src + "/big.bin", Bytes(3 << 20, false, 7));
        WriteFile(src + "/sub/c.txt", "see");
        ASSERT_EQ(::mkdir((src + "/empty").c_str(), 0700), 0);
        ASSERT_EQ(::symlink("a.txt", (src + "/ln").c_str()), 0);
        z.SetArchiveFile(Archive());
        z.SetBaseDir(src);
        z.SetStoreUnixFacts(true);
        z.SetCompressLevel(clNone);
        z.SetPassWord("heslo");
        z.SetFilesToCompress({src + "/a.txt", src + "/big.bin", src + "/sub/c.txt", src + "/empty", src + "/ln"});
        ASSERT_EQ(Pack(z), crOK);
    }
    std::string Archive() const { return scratch / "a.zlb"; }
    std::map<std::string, Seen> Expected() const
    {
        return {{"a.txt", {ekFile, "abc"}},
                {"big.bin", {ekFile, Bytes(3 << 20, false, 7)}},
                {"sub\\c.txt", {ekFile, "see"}},
                {"empty", {ekFolder, ""}},
                {"ln", {ekLink, "a.txt"}}};
    }
    // Every entry, each file read in pieces of `piece` bytes.
    static std::map<std::string, Seen> ReadAll(TArchiveReading& archive, std::int64_t piece = 4096)
    {
        std::map<std::string, Seen> seen;
        std::string buffer(static_cast<std::size_t>(piece), '\0');
        while (archive.Next()) {
            const TFileSpec& e = archive.Entry();
            Seen& s = seen[e.FullName] = {e.Kind, e.Kind == ekLink ? e.LinkTarget : std::string()};
            for (std::int64_t n; (n = archive.Read(buffer.data(), piece)) > 0;)
                s.Content.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return seen;
    }
};

TEST_F(PullReader, GivesEveryEntryFromAFileAStreamAndMemory)
{
    const std::string bytes = ReadFile(Archive());
    struct Way {
        const char* name;
        std::function<TOutcomeKind(TArchiveReading&)> open;
    };
    PipeLike pipe(bytes);
    MemoryStream seekable(bytes);
    const Way ways[] = {
        {"file", [&](TArchiveReading& r) { return r.Open(Archive(), "heslo"); }},
        {"file on four threads",
         [&](TArchiveReading& r) {
             r.SetThreads(4);
             return r.Open(Archive(), "heslo");
         }},
        {"pipe", [&](TArchiveReading& r) { return r.Open(pipe, -1, "heslo"); }},
        {"stream of known size",
         [&](TArchiveReading& r) { return r.Open(seekable, static_cast<std::int64_t>(bytes.size()), "heslo"); }},
        {"memory", [&](TArchiveReading& r) { return r.Open(bytes.data(), bytes.size(), "heslo"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TArchiveReading archive;
        ASSERT_EQ(way.open(archive), ocDone) << archive.Outcome().Detail;
        EXPECT_EQ(archive.FileCount(), 3);
        EXPECT_EQ(archive.Kind(), akVerifier);
        EXPECT_EQ(ReadAll(archive, 1000), Expected());
        EXPECT_EQ(archive.Outcome().Kind, ocDone) << archive.Outcome().Detail;
        EXPECT_FALSE(archive.Next()) << "nothing after the end";
    }
}

// A read stops at the file's end, whatever is asked.
TEST_F(PullReader, AReadStopsAtTheEntrysEnd)
{
    TArchiveReading archive;
    ASSERT_EQ(archive.Open(Archive(), "heslo"), ocDone);
    ASSERT_TRUE(archive.Next());
    ASSERT_EQ(archive.Entry().FullName, "a.txt");
    char buffer[64];
    EXPECT_EQ(archive.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(archive.Read(buffer, sizeof buffer), 0);
    ASSERT_TRUE(archive.Next());
    EXPECT_EQ(archive.Entry().FullName, "big.bin");
}

// A byte of big.bin's data changed: a reading of every byte finds it and
// names the entry; skipping big.bin through the catalogue never reads it,
// and the entries after it are still whole.
TEST_F(PullReader, ASkippedEntryIsNotReadAndDamageInAReadOneIsNamed)
{
    std::string bytes = ReadFile(Archive());
    const std::string noise = Bytes(3 << 20, false, 7);
    const std::size_t at = bytes.find(noise.substr(2 << 20, 32));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x10);
    WriteFile(Archive(), bytes);

    TArchiveReading whole;
    ASSERT_EQ(whole.Open(Archive(), "heslo"), ocDone);
    ReadAll(whole);
    EXPECT_EQ(whole.Outcome().Kind, ocDamaged);
    EXPECT_EQ(whole.Outcome().Cause, fcDamagedArchive);
    EXPECT_EQ(whole.Outcome().Entry, "big.bin");
    EXPECT_GE(whole.Outcome().ArchiveOffset, 0);

    TArchiveReading chosen;
    ASSERT_EQ(chosen.Open(Archive(), "heslo"), ocDone);
    std::map<std::string, Seen> seen;
    while (chosen.Next()) {
        if (chosen.Entry().FullName == "big.bin") {
            chosen.Skip();
            char b[16];
            EXPECT_EQ(chosen.Read(b, sizeof b), 0) << "a skipped entry gives nothing";
            continue;
        }
        std::string content(static_cast<std::size_t>(chosen.Entry().Size), '\0');
        EXPECT_EQ(chosen.Read(content.data(), chosen.Entry().Size), chosen.Entry().Size);
        seen[chosen.Entry().FullName] = {chosen.Entry().Kind,
                                         chosen.Entry().Kind == ekLink ? chosen.Entry().LinkTarget : content};
    }
    EXPECT_EQ(chosen.Outcome().Kind, ocDone) << chosen.Outcome().Detail;
    std::map<std::string, Seen> expected = Expected();
    expected.erase("big.bin");
    EXPECT_EQ(seen, expected);
}

TEST_F(PullReader, AnArchiveThatCannotBeOpenedGivesTheJobsOutcome)
{
    WriteFile(scratch / "text.txt", "no archive at all, only text");
    struct Row {
        const char* name;
        std::string path;
        const char* password;
        TOutcomeKind kind;
        TFailureCause cause;
        int error;
    };
    const Row rows[] = {
        {"missing", scratch / "none.zlb", "heslo", ocArchiveNotFound, fcFile, ENOENT},
        {"a folder", scratch.Dir(), "heslo", ocArchiveNotFound, fcFile, 0},
        {"no archive", scratch / "text.txt", "heslo", ocNotAnArchive, fcDamagedArchive, 0},
        {"wrong password", Archive(), "jiné", ocBadPassword, fcOther, 0},
        {"no password", Archive(), "", ocBadPassword, fcOther, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TArchiveReading archive;
        EXPECT_EQ(archive.Open(row.path, row.password), row.kind);
        EXPECT_EQ(archive.Outcome().Kind, row.kind);
        EXPECT_EQ(archive.Outcome().Cause, row.cause);
        EXPECT_EQ(archive.Outcome().SystemError, row.error);
        EXPECT_FALSE(archive.Outcome().Detail.empty());
        EXPECT_FALSE(archive.Next());
    }
}

}  // namespace
