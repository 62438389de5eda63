// The cause of a failure: the outcome and the box stay as they are, and the
// component tells what lay behind them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <optional>

#include "test_support.h"
#include "unpack_oracle.h"

using namespace zabalko;
using namespace ztest;

namespace {

using zoracle::FileSizeLimit;

struct DetailCase {
    const char* name;
    bool packing;
    std::function<void(TZabalko&, const Scratch&)> setup;  // runs before the run
    std::string box;
    TFailureCause cause;
    std::string text;  // %s: the scratch folder, %n: any position
    int error = 0;     // the errno kept beside it
    bool libraryCode = false;  // a return code of the library kept beside it
};

// True when `actual` reads as `expected` with %s the scratch folder and %n
// a run of digits.
bool MatchesDetail(const std::string& actual, const std::string& expected, const std::string& dir)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected.compare(i, 2, "%s") == 0) {
            if (actual.compare(at, dir.size(), dir) != 0)
                return false;
            at += dir.size();
            ++i;
        } else if (expected.compare(i, 2, "%n") == 0) {
            const std::size_t start = at;
            while (at < actual.size() && std::isdigit(static_cast<unsigned char>(actual[at])))
                ++at;
            if (at == start)
                return false;
            ++i;
        } else if (at >= actual.size() || actual[at++] != expected[i]) {
            return false;
        }
    }
    return at == actual.size();
}

void PrintTo(const DetailCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailureDetail : public EngineTest, public ::testing::WithParamInterface<DetailCase> {
protected:
    // Two files to pack, packed first when the case unpacks, then the
    // case's own fault.
    void Prepare(const DetailCase& c)
    {
        WriteFile(scratch / "src/a.bin", Bytes(1 << 20, false, 1));
        WriteFile(scratch / "src/b.bin", Bytes(1 << 20, false, 2));
        z.SetArchiveFile(scratch / "a.zlb");
        z.SetFilesToCompress({scratch / "src/a.bin", scratch / "src/b.bin"});
        z.SetExtractDir(scratch / "out");
        if (!c.packing) {
            ASSERT_EQ(Pack(z), crOK);
        }
        c.setup(z, scratch);
    }

    // The case's run (on a small disk for a full one): true when it failed.
    bool Run(const DetailCase& c)
    {
        std::optional<FileSizeLimit> limit;
        if (std::string(c.name).starts_with("full_disk"))
            limit.emplace(256 << 10);
        return c.packing ? Pack(z) == crError : Unpack(z) == drError;
    }
};

TEST_P(FailureDetail, NamesTheCauseBesideTheUnchangedOutcomeAndBox)
{
    const DetailCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    EXPECT_TRUE(Run(c));
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].second, c.box);
    EXPECT_EQ(z.LastFailureCause(), c.cause);
    EXPECT_TRUE(MatchesDetail(z.LastFailureText(), c.text, scratch.Dir())) << z.LastFailureText();
    EXPECT_EQ(z.LastFailureSystemError(), c.error);
    EXPECT_EQ(z.LastFailureLibraryCode() != 0, c.libraryCode) << z.LastFailureLibraryCode();

    // A run that succeeds clears it.
    z.SetOnCompress({});
    z.SetOnDeCompress({});
    WriteFile(scratch / "src/b.bin", "b");
    z.SetArchiveFile(scratch / "fresh.zlb");
    ASSERT_EQ(Pack(z), crOK);
    EXPECT_EQ(z.LastFailureCause(), fcNone);
    EXPECT_EQ(z.LastFailureText(), "");
    EXPECT_EQ(z.LastFailureSystemError(), 0);
    EXPECT_EQ(z.LastFailureLibraryCode(), 0);
}

const char* const kPackBox = "Při kompresi došlo k chybě.";
const char* const kUnpackBox = "Při dekompresi došlo k chybě.";

const DetailCase kDetailCases[] = {
    {"full_disk_while_packing", true, [](TZabalko&, const Scratch&) {}, kPackBox, fcFile, "a.zlb: File too large", EFBIG},
    {"full_disk_while_unpacking", false, [](TZabalko&, const Scratch&) {}, kUnpackBox, fcFile, "a.bin: File too large", EFBIG},
    {"input_vanished_before_its_turn", true,
     [](TZabalko& z, const Scratch& s) {
         // The worker runs up to 32 events ahead of the host: a.bin takes
         // more buffers than that, so b.bin goes before its turn.
         WriteFile(s / "src/a.bin", Bytes(8 << 20, false, 1));
         z.SetOnCompress([&s](TZabalko&, const std::string&, auto...) { ::unlink((s / "src/b.bin").c_str()); });
     },
     kPackBox, fcFile, "%s/src/b.bin: No such file or directory", ENOENT},
    {"damaged_stream", false,
     [](TZabalko&, const Scratch& s) {
         std::string bytes = ReadFile(s / "a.zlb");
         bytes[bytes.size() / 2] ^= 0x55;
         WriteFile(s / "a.zlb", bytes);
     },
     kUnpackBox, fcDamagedArchive,
     // Noise is stored: the entry's checksum in the catalogue finds the
     // damage, before the file takes its name.
     "the data of entry 2 does not match its checksum in the archive's catalogue (near byte %n of the archive "
     "file, in %s/out/b.bin)",
     0, false},
};
// A host that asks for it gets the cause on the box's second line: the
// same text as the record's, with the box's own first.
TEST_P(FailureDetail, TheBoxCarriesTheCauseOnASecondLineWhenAsked)
{
    const DetailCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    z.SetMessageDetail(true);
    Run(c);
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].second, std::string(c.box) + "\n" + z.LastFailureText());
}

// A host in English gets its boxes in English: the caption, the text as a
// sentence, and the same second line.
TEST_P(FailureDetail, AnEnglishHostGetsEnglishBoxes)
{
    const DetailCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c));
    z.SetMessageDetail(true);
    z.SetMessageLanguage(mlEnglish);
    Run(c);
    ASSERT_EQ(boxes.Shown.size(), 1u);
    EXPECT_EQ(boxes.Shown[0].first, c.packing ? "Packing error" : "Unpacking error");
    EXPECT_EQ(boxes.Shown[0].second, std::string(c.packing ? "Packing failed." : "Unpacking failed.") + "\n" +
                                         z.LastFailureText());
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureDetail, ::testing::ValuesIn(kDetailCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
