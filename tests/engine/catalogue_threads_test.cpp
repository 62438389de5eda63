// The spans between a catalogue's access points read on one core and on
// several: the same files, the same outcome, the same damage found.
#include <gtest/gtest.h>

#include <map>

#include "format/appendable.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

class CatalogueThreads : public ExtractRun {
protected:
    // Access points every 16 KiB: six entries of 40,000 bytes of noise
    // make a few dozen spans.
    CatalogueThreads() { SetPointSpacingForTesting(16 * 1024); }
    ~CatalogueThreads() override { SetPointSpacingForTesting(0); }
};

TEST_F(CatalogueThreads, OneCoreAndSeveralReadTheSameAndFindTheSameDamage)
{
    std::vector<std::string> names, datas;
    TStrings files;
    for (int i = 0; i < 6; ++i) {
        names.push_back("f" + std::to_string(i) + ".bin");
        datas.push_back(Bytes(40000, i % 2 == 0, static_cast<unsigned>(10 + i)));
        WriteFile(scratch / ("src/" + names.back()), datas.back());
        files.push_back(scratch / ("src/" + names.back()));
    }
    z.SetBaseDir(scratch / "src");
    z.SetFilesToCompress(files);
    z.SetArchiveFile(Archive());
    ASSERT_EQ(Pack(z), crOK);
    z.SetFilesToCompress({});
    z.SetBaseDir("");
    Prepare();
    const std::string good = ReadFile(Archive());
    // A byte of the fourth file's data (noise, stored as it is) flipped.
    std::string bad = good;
    bad[bad.find(datas[3].substr(30000, 64)) + 32] ^= 0x40;
    for (const std::string& archive : {good, bad}) {
        std::vector<std::pair<int, std::string>> seen;
        for (int threads : {1, 2, 4}) {
            WriteRaw(archive);
            z.SetThreads(threads);
            std::string files;
            for (std::size_t i = 0; i < names.size(); ++i)
                WriteFile(Target() + "/" + names[i], "the older " + names[i]);
            const int result = Unpack(z);
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string now = ReadFile(Target() + "/" + names[i]);
                files += names[i] + (now == datas[i] ? "+" : now == "the older " + names[i] ? "-" : "?");
            }
            seen.emplace_back(result, z.LastFailureText() + " " + files);
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[0]);
    }
}

}  // namespace
