// The fixture of the catalogue's tests: six files of noise packed with
// access points every 16 KiB, and a target that holds older files of their
// names.
#pragma once

#include <map>
#include <string>

#include "format/appendable.h"
#include "test_support.h"

namespace ztest {

// Access points every 16 KiB: six entries of 40,000 bytes make spans that
// begin inside entries and before them.
inline constexpr std::int64_t kSpacing = 16 * 1024;
inline constexpr int kEntries = 6;

inline std::string Name(int i)
{
    return "f" + std::to_string(i) + ".bin";
}

class Catalogue : public ExtractRun {
protected:
    Catalogue() { zabalko::SetPointSpacingForTesting(kSpacing); }
    ~Catalogue() override { zabalko::SetPointSpacingForTesting(0); }

    // The new content of every file, packed; the target holds older
    // content of every name.
    void PackAndPrepare()
    {
        zabalko::TStrings files;
        for (int i = 0; i < kEntries; ++i) {
            WriteFile(scratch / ("src/" + Name(i)), Bytes(40000, false, static_cast<unsigned>(10 + i)));
            files.push_back(scratch / ("src/" + Name(i)));
            WriteFile(Target() + "/" + Name(i), "the older " + Name(i));
        }
        z.SetBaseDir(scratch / "src");
        z.SetFilesToCompress(files);
        z.SetArchiveFile(Archive());
        ASSERT_EQ(Pack(z), zabalko::crOK);
        z.SetFilesToCompress({});
        z.SetBaseDir("");
        Prepare();
    }
    // Each file of the target is its older content or its new one.
    std::map<std::string, bool> Replaced()
    {
        std::map<std::string, bool> replaced;
        for (int i = 0; i < kEntries; ++i) {
            const std::string now = ReadFile(Target() + "/" + Name(i));
            if (now == ReadFile(scratch / ("src/" + Name(i))))
                replaced[Name(i)] = true;
            else if (now == "the older " + Name(i))
                replaced[Name(i)] = false;
            else
                ADD_FAILURE() << Name(i) << " holds neither its older content nor its new one";
        }
        return replaced;
    }
};

}  // namespace ztest
