// The spans between a catalogue's access points read on one core and on
// several: the same files, the same outcome, the same damage found.
#include <gtest/gtest.h>

#include "catalogue_fixture.h"

using namespace zabalko;
using namespace ztest;

namespace {

class CatalogueThreads : public Catalogue {};

TEST_F(CatalogueThreads, OneCoreAndSeveralReadTheSameAndFindTheSameDamage)
{
    PackAndPrepare();
    const std::string good = ReadFile(Archive());
    // A byte of the fourth file's data (noise, stored as it is) flipped.
    std::string bad = good;
    bad[bad.find(ReadFile(scratch / ("src/" + Name(3))).substr(30000, 64)) + 32] ^= 0x40;
    for (const std::string& archive : {good, bad}) {
        std::vector<std::pair<int, std::string>> seen;
        for (int threads : {1, 2, 4}) {
            WriteRaw(archive);
            z.SetThreads(threads);
            for (int i = 0; i < kEntries; ++i)
                WriteFile(Target() + "/" + Name(i), "the older " + Name(i));
            const int result = Unpack(z);
            std::string files;
            for (const auto& [name, replaced] : Replaced())
                files += name + (replaced ? "+" : "-");
            seen.emplace_back(result, z.LastFailureText() + " " + files);
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[0]);
    }
}

}  // namespace
