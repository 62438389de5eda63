// Encrypted archives: a round trip, nothing of the content in the clear,
// and every fault of the outer layer told as a wrong password or as damage,
// with nothing unverified put in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "codec/sealed_stream.h"
#include "memory_stream.h"
#include "test_support.h"

namespace ztest {
namespace {

constexpr std::size_t kHeader = zabalko::TSealedHeader::kSize;
constexpr std::size_t kFrame = zabalko::kSealedFrame + 17;  // plain bytes and the tag

class Sealed : public EngineTest {
protected:
    Sealed()
    {
        WriteFile(scratch / "src/a.txt", "the first entry");
        WriteFile(scratch / "src/b.bin", Bytes(300000, false, 3));  // stored: spans five frames
        WriteFile(scratch / "src/c.txt", "the last entry");
        z.SetArchiveFile(Archive());
        z.SetFilesToCompress({scratch / "src/a.txt", scratch / "src/b.bin", scratch / "src/c.txt"});
        z.SetPassWord("heslo");
        z.SetEncrypt(true);
        EXPECT_EQ(Pack(z), crOK);
        Whole = ReadFile(Archive());
        z.SetExtractDir(scratch / "out");
    }
    std::string Archive() const { return scratch / "a.zlb"; }
    std::string Whole;
};

TEST_F(Sealed, ComesBackWholeWithThePasswordAndShowsNothingWithout)
{
    EXPECT_EQ(Whole.substr(0, 8), "ZBKCRYPT");
    for (const char* clear : {"the first entry", "a.txt", "GRAVUL"})
        EXPECT_EQ(Whole.find(clear), std::string::npos) << clear;
    // Four full frames of b.bin and the rest, then a short final one.
    EXPECT_GT(Whole.size(), kHeader + 4 * kFrame);
    EXPECT_LT(Whole.size(), kHeader + 5 * kFrame);

    TFilesSpec listed;
    ASSERT_EQ(z.ReadArchiveInfo(listed), irOK);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1].FullName, "b.bin");
    EXPECT_EQ(listed[1].Size, 300000);
    EXPECT_EQ(TestArchive(z), trOK);
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(scratch / "out/b.bin"), Bytes(300000, false, 3));
    EXPECT_EQ(ReadFile(scratch / "out/c.txt"), "the last entry");

    z.SetEncrypt(false);
    ASSERT_EQ(Pack(z), crOK);
    EXPECT_EQ(ReadFile(Archive()).substr(0, 2), "\x78\x9c") << "the classic archive, a zlib stream, by default";
}

TEST_F(Sealed, AnEncryptedPackNeedsAPassword)
{
    z.SetPassWord("");
    WriteFile(Archive(), "the earlier archive");
    EXPECT_EQ(Pack(z), crError);
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].second, "Pro zašifrování archívu je třeba zadat heslo.");
    EXPECT_EQ(ReadFile(Archive()), "the earlier archive");
}

// Each fault of the outer layer, through the test and the extraction.
TEST_F(Sealed, EveryFaultIsAWrongPasswordOrDamage)
{
    const auto flip = [](std::size_t at) { return [at](std::string& a) { a[at] = static_cast<char>(a[at] ^ 0x01); }; };
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Change;
        std::string Password;
        TTestResults Tested;
    };
    const Case cases[] = {
        {"wrong_password", [](std::string&) {}, "Heslo", trBadPassword},
        {"no_password", [](std::string&) {}, "", trBadPassword},
        // A changed salt or check value cannot be told from a wrong password.
        {"salt_changed", flip(18), "heslo", trBadPassword},
        {"check_changed", flip(34), "heslo", trBadPassword},
        {"version_changed", flip(8), "heslo", trDamagedArchive},
        {"method_changed", flip(9), "heslo", trDamagedArchive},
        {"time_limit_out_of_bounds", [](std::string& a) { a[10] = '\x7f'; }, "heslo", trDamagedArchive},
        {"memory_limit_out_of_bounds", [](std::string& a) { a[17] = '\x7f'; }, "heslo", trDamagedArchive},
        {"frame_size_changed", flip(50), "heslo", trDamagedArchive},
        {"stream_header_changed", flip(60), "heslo", trDamagedArchive},
        {"a_frame_changed", flip(kHeader + 2 * kFrame + 100), "heslo", trDamagedArchive},
        {"a_frame_dropped", [](std::string& a) { a.erase(kHeader + 2 * kFrame, kFrame); }, "heslo", trDamagedArchive},
        {"cut_at_a_frame_boundary", [](std::string& a) { a.resize(kHeader + 4 * kFrame); }, "heslo", trDamagedArchive},
        {"cut_inside_a_frame", [](std::string& a) { a.resize(a.size() - 5); }, "heslo", trDamagedArchive},
        {"a_byte_appended", [](std::string& a) { a += 'x'; }, "heslo", trDamagedArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string archive = Whole;
        c.Change(archive);
        WriteFile(Archive(), archive);
        z.SetPassWord(c.Password);
        boxes.Shown.clear();
        EXPECT_EQ(TestArchive(z), c.Tested);
        EXPECT_EQ(z.LastFailureCause(), c.Tested == trDamagedArchive ? fcDamagedArchive : fcOther);
        EXPECT_EQ(z.LastOutcome().Archive, akEncrypted);
        EXPECT_EQ(boxes.Shown.size(), 1u);

        // What an extraction leaves: only what the frames before the fault
        // held, and never a file whose frames did not all pass.
        std::filesystem::remove_all(scratch / "out");
        const TDeCompressResults unpacked = Unpack(z);
        EXPECT_EQ(unpacked, c.Tested == trBadPassword ? drBadPassword : drError);
        EXPECT_FALSE(Exists(scratch / "out/b.bin"));
        EXPECT_FALSE(Exists(scratch / "out/c.txt"));
    }
}

// Damage is placed in the file, not in the plain stream the frames give.
TEST_F(Sealed, DamageIsToldByItsFrameAndItsPlaceInTheFile)
{
    const struct {
        const char* name;
        std::size_t at;     // where the change is
        bool drop;          // the frame there is dropped, else a byte changed
        std::size_t frame;  // the frame the failure names
    } rows[] = {
        {"first_frame_changed", kHeader + 100, false, 0},
        {"third_frame_changed", kHeader + 2 * kFrame + 100, false, 2},
        {"second_frame_dropped", kHeader + kFrame, true, 1},
    };
    for (const auto& row : rows) {
        std::string archive = Whole;
        if (row.drop)
            archive.erase(row.at, kFrame);
        else
            archive[row.at] = static_cast<char>(archive[row.at] ^ 0x01);
        WriteFile(Archive(), archive);
        EXPECT_EQ(TestArchive(z), trDamagedArchive) << row.name;
        const std::string where = "in frame " + std::to_string(row.frame) + " of the encrypted archive, at byte " +
                                  std::to_string(kHeader + row.frame * kFrame) + " of the archive file";
        EXPECT_NE(z.LastFailureText().find(where), std::string::npos) << row.name << ": " << z.LastFailureText();
    }
}

// A zlib stream that fills its frames exactly ends with an empty final
// frame. Without that frame the stream inside is whole, yet the archive is
// cut: every reader that reads to the end refuses it.
TEST_F(Sealed, AnArchiveWithoutItsEmptyFinalFrameIsCut)
{
    const std::string zlib = StoredStreamOfWholeFrames("a.bin", zabalko::kSealedFrame);
    zabalko::TSealedKey key;
    const zabalko::TSealedHeader header = zabalko::NewSealedHeader("heslo", key);
    MemoryStream sealed;
    zabalko::TSealingStream writer(sealed, header, key);
    writer.WriteBuffer(zlib.data(), static_cast<std::int64_t>(zlib.size()));
    writer.Finish();
    ASSERT_EQ(sealed.Data.size(), kHeader + zlib.size() / zabalko::kSealedFrame * kFrame + 17);
    WriteFile(Archive(), sealed.Data);
    EXPECT_EQ(Unpack(z), drOK) << "whole";

    WriteFile(Archive(), sealed.Data.substr(0, sealed.Data.size() - 17));
    std::filesystem::remove_all(scratch / "out");
    EXPECT_EQ(TestArchive(z), trDamagedArchive);
    EXPECT_EQ(Unpack(z), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
    MemoryStream content;
    EXPECT_EQ(z.DeCompressToStream(content), drError);
    EXPECT_EQ(z.LastFailureCause(), fcDamagedArchive);
}

}  // namespace
}  // namespace ztest
