// The writer as a host uses it: entries from memory, a stream and files,
// folders and links, the archive a pack of the same files would write,
// read by every job; refusals that leave the archive as it was, and
// failures that leave nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "memory_stream.h"
#include "test_support.h"
#include "zabalko/reader.h"
#include "zabalko/writer.h"

using namespace zabalko;
using namespace ztest;

namespace {

// A source that fails after `good` bytes, as a file on a failing disk.
class FailingSource final : public MemoryStream {
public:
    FailingSource(std::string data, std::int64_t good) : MemoryStream(std::move(data)), FGood(good) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        if (Pos + count > FGood)
            throw EReadError("disk: Input/output error", EIO);
        return MemoryStream::Read(buffer, count);
    }

private:
    std::int64_t FGood;
};

class PushWriter : public EngineTest {
protected:
    std::string Src() const { return scratch / "src"; }
    // Files of three sizes (one past several access points), a file in a
    // folder, an empty folder and a link, as the pack sees them.
    void MakeTree()
    {
        WriteFile(Src() + "/a.txt", "alpha");
        WriteFile(Src() + "/big.bin", Bytes(5 << 19, false, 3));
        WriteFile(Src() + "/docs/text.md", Bytes(300000, true, 4));
        ASSERT_EQ(::chmod((Src() + "/a.txt").c_str(), 0640), 0);
        ASSERT_EQ(::mkdir((Src() + "/empty").c_str(), 0700), 0);
        ASSERT_EQ(::symlink("docs/text.md", (Src() + "/ln").c_str()), 0);
        // On an even second, which the archive's 2-second times keep as it is.
        const timespec times[2] = {{kFactTime, 0}, {kFactTime, 0}};
        for (const char* name : {"/empty", "/ln"})
            ASSERT_EQ(::utimensat(AT_FDCWD, (Src() + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    static constexpr std::int64_t kFactTime = 1'700'000'000;
    // Every entry of an archive by name: kind, bytes or link text.
    static std::map<std::string, std::pair<TEntryKind, std::string>> Read(const std::string& path,
                                                                        const std::string& password = {})
    {
        std::map<std::string, std::pair<TEntryKind, std::string>> seen;
        TArchiveReading archive;
        EXPECT_EQ(archive.Open(path, password), ocDone) << archive.Outcome().Detail;
        while (archive.Next()) {
            const TFileSpec& e = archive.Entry();
            std::string bytes(static_cast<std::size_t>(e.Size), '\0');
            EXPECT_EQ(archive.Read(bytes.data(), e.Size), e.Size);
            seen[e.FullName] = {e.Kind, e.Kind == ekLink ? e.LinkTarget : bytes};
        }
        EXPECT_EQ(archive.Outcome().Kind, ocDone) << archive.Outcome().Detail;
        return seen;
    }
};

// The same files given to the writer one by one and to a pack give the
// same archive, byte for byte, at every level and on one thread or many.
TEST_F(PushWriter, WritesWhatAPackOfTheSameFilesWrites)
{
    MakeTree();
    for (const TCompressionLevel level : {clNone, clFastest, clDefault, clMax})
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(level) + " on " + std::to_string(threads));
            z.SetArchiveFile(scratch / "packed.zlb");
            z.SetBaseDir(Src());
            z.SetStoreUnixFacts(true);
            z.SetCompressLevel(level);
            z.SetFilesToCompress({Src() + "/a.txt", Src() + "/big.bin", Src() + "/docs/text.md", Src() + "/empty",
                                  Src() + "/ln"});
            ASSERT_EQ(Pack(z), crOK);

            TArchiveWriting archive;
            archive.SetLevel(level);
            archive.SetThreads(threads);
            ASSERT_EQ(archive.Create(scratch / "written.zlb"), ocDone);
            EXPECT_EQ(archive.AddFile(Src() + "/a.txt", "a.txt"), ocDone);
            EXPECT_EQ(archive.AddFile(Src() + "/big.bin", "big.bin"), ocDone);
            EXPECT_EQ(archive.AddFile(Src() + "/docs/text.md", "docs/text.md"), ocDone);
            EXPECT_EQ(archive.AddFolder("empty", {.Time = UnixTimeToOleDate(kFactTime), .Mode = 0700}), ocDone);
            EXPECT_EQ(archive.AddLink("ln", "docs/text.md", {.Time = UnixTimeToOleDate(kFactTime)}), ocDone);
            ASSERT_EQ(archive.Finish(), ocDone) << archive.Outcome().Detail;
            const std::string written = ReadFile(scratch / "written.zlb");
            const std::string packed = ReadFile(scratch / "packed.zlb");
            const auto differ = std::mismatch(written.begin(), written.end(), packed.begin(), packed.end());
            EXPECT_TRUE(written == packed) << "the first difference at byte " << (differ.first - written.begin())
                                           << " of " << written.size() << " and " << packed.size();
        }
}

// Entries from memory, from a stream and from a file, and a folder and a
// link: every job reads the archive, and the unpack makes them.
TEST_F(PushWriter, EveryJobReadsWhatItWrites)
{
    WriteFile(scratch / "on-disk.txt", "from a file");
    const std::string streamed = Bytes(2 << 20, false, 9);
    MemoryStream source(streamed);
    TArchiveWriting archive;
    ASSERT_EQ(archive.Create(scratch / "w.zlb"), ocDone);
    const std::string memo = "from memory";
    EXPECT_EQ(archive.Add("notes/memo.txt", memo.data(), static_cast<std::int64_t>(memo.size()), {.Mode = 0600}),
              ocDone);
    EXPECT_EQ(archive.Add("data/stream.bin", source, static_cast<std::int64_t>(streamed.size())), ocDone);
    EXPECT_EQ(archive.AddFile(scratch / "on-disk.txt", "file.txt"), ocDone);
    EXPECT_EQ(archive.Add("empty.txt", nullptr, 0), ocDone);
    EXPECT_EQ(archive.AddFolder("nothing/here"), ocDone);
    EXPECT_EQ(archive.AddLink("latest", "notes/memo.txt"), ocDone);
    ASSERT_EQ(archive.Finish(), ocDone) << archive.Outcome().Detail;

    const std::map<std::string, std::pair<TEntryKind, std::string>> expected{
        {"notes\\memo.txt", {ekFile, memo}},   {"data\\stream.bin", {ekFile, streamed}},
        {"file.txt", {ekFile, "from a file"}}, {"empty.txt", {ekFile, ""}},
        {"nothing\\here", {ekFolder, ""}},     {"latest", {ekLink, "notes/memo.txt"}}};
    EXPECT_EQ(Read(scratch / "w.zlb"), expected);
    z.SetArchiveFile(scratch / "w.zlb");
    EXPECT_EQ(TestArchive(z), trOK) << z.LastFailureText();
    z.SetExtractDir(scratch / "out");
    ASSERT_EQ(Unpack(z), drOK) << z.LastFailureText();
    EXPECT_EQ(ReadFile(scratch / "out/notes/memo.txt"), memo);
    EXPECT_EQ(ReadFile(scratch / "out/data/stream.bin"), streamed);
    struct stat st {};
    ASSERT_EQ(::stat((scratch / "out/notes/memo.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((scratch / "out/nothing/here").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    char text[64] = {};
    ASSERT_GT(::readlink((scratch / "out/latest").c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "notes/memo.txt");
}

// A password: a verifier, or the whole archive sealed with it; to a stream
// as well as a file.
TEST_F(PushWriter, WritesProtectedAndEncryptedArchivesToFilesAndStreams)
{
    for (const bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "protected");
        MemoryStream stream;
        for (const bool toStream : {false, true}) {
            TArchiveWriting archive;
            archive.SetPassWord("heslo");
            archive.SetEncrypt(encrypt);
            ASSERT_EQ(toStream ? archive.Create(stream) : archive.Create(scratch / "p.zlb"), ocDone);
            EXPECT_EQ(archive.Add("a.txt", "abc", 3), ocDone);
            ASSERT_EQ(archive.Finish(), ocDone) << archive.Outcome().Detail;
        }
        WriteFile(scratch / "s.zlb", stream.Data);
        for (const char* path : {"p.zlb", "s.zlb"}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(Read(scratch / path, "heslo"),
                      (std::map<std::string, std::pair<TEntryKind, std::string>>{{"a.txt", {ekFile, "abc"}}}));
            TArchiveReading without;
            EXPECT_EQ(without.Open(scratch / path), ocBadPassword);
            EXPECT_EQ(without.Kind(), encrypt ? akEncrypted : akVerifier);
        }
    }
    TArchiveWriting noPassword;
    noPassword.SetEncrypt(true);
    EXPECT_EQ(noPassword.Create(scratch / "n.zlb"), ocFailed);
    EXPECT_FALSE(Exists(scratch / "n.zlb"));
}

// A name no archive can hold, or one that clashes with an entry before
// it, is refused with its reason; the writer goes on without it.
TEST_F(PushWriter, RefusesANameThatCannotBeUnpackedAndGoesOn)
{
    TArchiveWriting archive;
    ASSERT_EQ(archive.Create(scratch / "r.zlb"), ocDone);
    ASSERT_EQ(archive.Add("d/f.txt", "1", 1), ocDone);
    ASSERT_EQ(archive.AddLink("ln", "d"), ocDone);
    struct Row {
        const char* name;
        std::function<TOutcomeKind()> add;
    };
    const Row rows[] = {
        {"empty", [&] { return archive.Add("", "x", 1); }},
        {"a parent part", [&] { return archive.Add("../evil", "x", 1); }},
        {"a parent part inside", [&] { return archive.Add("d/../../evil", "x", 1); }},
        {"a NUL", [&] { return archive.Add(std::string_view("a\0b", 3), "x", 1); }},
        {"a folder's name", [&] { return archive.Add("d/", "x", 1); }},
        {"the same name", [&] { return archive.Add("d/f.txt", "x", 1); }},
        {"a file where a folder is", [&] { return archive.Add("d", "x", 1); }},
        {"below a file", [&] { return archive.Add("d/f.txt/g", "x", 1); }},
        {"below a link", [&] { return archive.Add("ln/g", "x", 1); }},
        {"a link of no text", [&] { return archive.AddLink("l2", ""); }},
        {"a negative size", [&] { return archive.Add("neg", "x", -1); }},
        {"a missing file", [&] { return archive.AddFile(scratch / "none", "none"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TOutcomeKind kind = row.add();
        EXPECT_NE(kind, ocDone);
        EXPECT_EQ(archive.Outcome().Kind, kind);
        EXPECT_FALSE(archive.Outcome().Detail.empty());
    }
    ASSERT_EQ(archive.Add("e.txt", "2", 1), ocDone);
    ASSERT_EQ(archive.Finish(), ocDone) << archive.Outcome().Detail;
    EXPECT_EQ(Read(scratch / "r.zlb"), (std::map<std::string, std::pair<TEntryKind, std::string>>{
                                           {"d\\f.txt", {ekFile, "1"}}, {"e.txt", {ekFile, "2"}}, {"ln", {ekLink, "d"}}}));
}

// A source that fails ends the writer: the file that was at the target
// stays as it was, and nothing of the archive is left; so when a writer is
// dropped before Finish.
TEST_F(PushWriter, AFailureOrADroppedWriterLeavesTheTargetAsItWas)
{
    WriteFile(scratch / "t.zlb", "the user's old archive");
    {
        TArchiveWriting archive;
        ASSERT_EQ(archive.Create(scratch / "t.zlb"), ocDone);
        EXPECT_EQ(archive.Add("a.txt", "abc", 3), ocDone);
        FailingSource source(Bytes(1 << 20, false), 300000);
        EXPECT_EQ(archive.Add("b.bin", source, 1 << 20), ocFailed);
        EXPECT_EQ(archive.Outcome().Cause, fcFile);
        EXPECT_EQ(archive.Outcome().SystemError, EIO) << archive.Outcome().Detail;
        EXPECT_EQ(archive.Add("c.txt", "c", 1), ocFailed) << "the writer has ended";
        EXPECT_EQ(archive.Finish(), ocFailed);
        EXPECT_EQ(ReadFile(scratch / "t.zlb"), "the user's old archive");
        EXPECT_EQ(scratch.Leftovers(), std::vector<std::string>{});
    }
    {
        TArchiveWriting archive;
        ASSERT_EQ(archive.Create(scratch / "t.zlb"), ocDone);
        EXPECT_EQ(archive.Add("a.txt", "abc", 3), ocDone);
    }
    EXPECT_EQ(ReadFile(scratch / "t.zlb"), "the user's old archive");
    TArchiveWriting nowhere;
    EXPECT_EQ(nowhere.Create(scratch / "no/such/folder/x.zlb"), ocCannotCreateArchive);
    EXPECT_EQ(nowhere.Outcome().SystemError, ENOENT);
}

}  // namespace
