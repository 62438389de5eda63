// A host that packs with progress and lets its user stop: the stop ends the
// run with crAborted, and neither the archive nor a piece of it is left.
#include <zabalko/zabalko.h>

#include <dirent.h>

#include <optional>
#include <string>

#include "host_support.h"

using namespace zabalko;

int main(int argc, char** argv)
{
    Check(argc == 2, "a folder to work in");
    const std::string dir = argv[1];
    TStrings paths;
    for (int i = 0; i < 8; ++i) {
        paths.push_back(dir + "/f" + std::to_string(i));
        WriteFile(paths.back(), Noise(1 << 20, static_cast<unsigned>(i)));
    }
    TZabalko z;
    z.SetArchiveFile(dir + "/stopped.zlb");
    z.SetFilesToCompress(paths);
    int events = 0;
    std::int64_t last = -1;
    bool inOrder = true;
    z.SetOnCompress([&](TZabalko& sender, const std::string&, std::int64_t, std::int64_t, std::int64_t at,
                        std::int64_t) {
        inOrder = inOrder && at >= last;
        last = at;
        // The user stops at the first sign of progress.
        if (++events == 1)
            sender.Stop();
    });
    std::optional<TCompressResults> result;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    z.Compress();
    while (!result)
        CheckSynchronize(50);
    Check(*result == crAborted, std::string("stopped, not ") + ResultText(*result));
    Check(events >= 1 && inOrder, "progress in order before the stop");
    Check(z.LastOutcome().Kind == ocStopped, "the record says stopped");
    // Nothing of the archive is left beside the files.
    int entries = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (const std::string name = e->d_name; name != "." && name != "..")
                ++entries;
        ::closedir(d);
    }
    Check(entries == 8, "only the files to pack are left, " + std::to_string(entries) + " names found");
    return 0;
}
