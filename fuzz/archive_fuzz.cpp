// Feeds an archive to the listing and to the extraction. An input that
// begins with the archive magic is archive content, compressed here first,
// so the fuzzer works on headers and names rather than on zlib's checks;
// any other input is taken as the archive's raw bytes.
// Run: build/fuzz/fuzz/archive_fuzz -max_total_time=600 fuzz/corpus
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"
#include "zabalko/zabalko.h"

namespace {

namespace fs = std::filesystem;

// The archive lives in a memory file; the component opens it by its
// /proc/self/fd name.
int ArchiveFd()
{
    static const int fd = [] {
        const int f = ::memfd_create("archive.zlb", MFD_CLOEXEC);
        if (f < 0)
            abort();
        return f;
    }();
    return fd;
}

void SetArchive(const std::uint8_t* data, std::size_t size)
{
    const int fd = ArchiveFd();
    if (::ftruncate(fd, 0) != 0 || (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        abort();
}

// One component for the whole run: its worker thread is started once.
zabalko::TZabalko& Component()
{
    static zabalko::TZabalko* z = [] {
        auto* c = new zabalko::TZabalko;
        c->SetThreadPriority(zabalko::tpNormal);
        c->SetDisplayMessages(false);
        c->SetPassWord("heslo");
        c->SetArchiveFile("/proc/self/fd/" + std::to_string(ArchiveFd()));
        c->SetExtractDir(ScratchDir() + "/out");
        return c;
    }();
    return *z;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zabalko;
    static const std::string magic = "GRAVUL archive";
    if (size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0) {
        std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(size)));
        uLongf packedSize = packed.size();
        if (compress2(packed.data(), &packedSize, data, static_cast<uLong>(size), 1) != Z_OK)
            abort();
        SetArchive(packed.data(), packedSize);
    } else {
        SetArchive(data, size);
    }

    TZabalko& z = Component();
    TFilesSpec list;
    z.ReadArchiveInfo(list);

    std::optional<TDeCompressResults> result;
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
    z.DeCompress();
    while (!result)
        CheckSynchronize(10);
    while (z.Threaded())  // the worker's release follows the finish event at once
        std::this_thread::yield();

    // Nothing may appear outside the target folder.
    for (const auto& e : fs::directory_iterator(ScratchDir()))
        if (e.path().filename() != "out")
            abort();
    const std::string target = ScratchDir() + "/out";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        ::chmod(it->path().c_str(), 0755);
    fs::remove_all(target, ec);
    return 0;
}
