// Feeds an archive to the listing, the test, the content into a stream and
// the extraction, which must all give it the same verdict (the listing
// through a catalogue excepted: it reads no entry, so an entry's damage is
// not its to find). An input that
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

// Discards what is written to it.
class TNullStream final : public zabalko::TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override { return count; }
    std::int64_t Seek(std::int64_t, zabalko::TSeekOrigin) override { return 0; }
};

// What a reader found, whatever job read: 0 whole, 1 no archive, 2 wrong
// password, 3 damaged, 4 beyond a limit.
int Verdict(bool ok, bool invalid, bool badPassword, bool failed, const zabalko::TZabalko& z)
{
    if (ok)
        return 0;
    if (invalid)
        return 1;
    if (badPassword)
        return 2;
    if (failed)
        return z.LastFailureCause() == zabalko::fcDamagedArchive ? 3 : 4;
    abort();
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
    const TInfoResults listed = z.ReadArchiveInfo(list);
    const int listing = Verdict(listed == irOK, listed == irInvalidArchive, listed == irBadPassword, listed == irError, z);

    std::optional<TTestResults> tested;
    z.SetOnTestFinish([&](TZabalko&, TTestResults r, bool) { tested = r; });
    z.Test();
    while (!tested)
        CheckSynchronize(10);
    while (z.Threaded())  // the worker's release follows the finish event at once
        std::this_thread::yield();
    const int verdict = *tested == trDamagedArchive ? 3
                                                    : Verdict(*tested == trOK, *tested == trInvalidArchive,
                                                              *tested == trBadPassword, *tested == trError, z);
    // A listing through a catalogue reads the tail alone: it finds no
    // damage in an entry, which every job that reads the entries finds.
    if (listing != verdict && !(listing == 0 && verdict == 3))
        abort();

    TNullStream sink;
    const TDeCompressResults read = z.DeCompressToStream(sink);
    if (Verdict(read == drOK, read == drInvalidArchive, read == drBadPassword, read == drError, z) != verdict)
        abort();

    std::optional<TDeCompressResults> result;
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
    z.DeCompress();
    while (!result)
        CheckSynchronize(10);
    while (z.Threaded())
        std::this_thread::yield();
    // The target's own state may refuse a file (a file where a folder goes)
    // before the reader has read on: the bytes' verdict is then not reached.
    if (*result != drCannotCreateFile &&
        Verdict(*result == drOK, *result == drInvalidArchive, *result == drBadPassword, *result == drError, z) != verdict)
        abort();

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
