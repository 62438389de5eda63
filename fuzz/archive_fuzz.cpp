// Feeds arbitrary bytes as an archive to the listing and to the extraction.
// Run: build/fuzz/fuzz/archive_fuzz -max_total_time=600 fuzz/corpus
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "zabalko/zabalko.h"

namespace {

const std::string& ScratchDir()
{
    static const std::string dir = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "zabalko-fuzz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            abort();
        return templ;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zabalko;
    const std::string archive = ScratchDir() + "/input.zlb";
    const std::string target = ScratchDir() + "/out";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    {
        TZabalko z;
        z.SetThreadPriority(tpNormal);
        z.SetDisplayMessages(false);
        z.SetArchiveFile(archive);
        z.SetPassWord("heslo");
        TFilesSpec list;
        z.ReadArchiveInfo(list);

        z.SetExtractDir(target);
        std::optional<TDeCompressResults> result;
        z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
        z.DeCompress();
        while (!result)
            CheckSynchronize(10);
    }
    // Nothing may appear outside the target folder.
    for (const auto& e : std::filesystem::directory_iterator(ScratchDir())) {
        const std::string name = e.path().filename().string();
        if (name != "input.zlb" && name != "out")
            abort();
    }
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(target, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(target, ec);
    return 0;
}
