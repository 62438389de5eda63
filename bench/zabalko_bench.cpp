// Measures pack (each level), unpack and listing against a plain
// single-threaded zlib streaming loop over the same bytes with the same buffer
// sizes, the peak resident memory of each, and the cost of the hand-over.
// Usage: zabalko_bench [CORPUS_DIR] [MiB per large file, default 256]
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "synchronize.h"
#include "zabalko/zabalko.h"

namespace fs = std::filesystem;
using namespace zabalko;
using Clock = std::chrono::steady_clock;

namespace {

long StatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
    double seconds;
    long peakAboveBaseKiB;
};

// The run's outputs are removed before the clock starts, so that freeing the
// previous run's blocks is no run's cost.
Measure TimeOnce(const std::function<void()>& work, const std::vector<std::string>& outputs)
{
    for (const std::string& out : outputs)
        fs::remove_all(out);
    ::sync();  // earlier runs' dirty pages are not this run's cost
    ResetPeak();
    const long base = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    work();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return {s, StatusKiB("VmHWM:") - base};
}

// The better of two runs, and the larger of their peaks.
Measure Time(const std::function<void()>& work, const std::vector<std::string>& outputs = {})
{
    const Measure a = TimeOnce(work, outputs);
    const Measure b = TimeOnce(work, outputs);
    return {std::min(a.seconds, b.seconds), std::max(a.peakAboveBaseKiB, b.peakAboveBaseKiB)};
}

void Generate(const std::string& path, std::int64_t size, bool textLike)
{
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size)
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(textLike ? 7 : 11);
    static const char* words[] = {"archiv ", "soubor ", "komprese ", "data ", "zlib ", "Zabalko ", "\n",
                                  "the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "2026 "};
    std::string block;
    while (size > 0) {
        block.clear();
        while (block.size() < (1 << 20)) {
            if (textLike) {
                block += words[rng() % 16];
            } else {
                const std::uint64_t v = rng();
                block.append(reinterpret_cast<const char*>(&v), 8);
            }
        }
        const auto n = std::min<std::int64_t>(size, static_cast<std::int64_t>(block.size()));
        out.write(block.data(), n);
        size -= n;
    }
}

// The floor: read 61,440-byte pieces, deflate into a 65,536-byte buffer, write.
void PlainDeflate(const std::string& in, const std::string& out, int level)
{
    const int fi = ::open(in.c_str(), O_RDONLY);
    const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    z_stream z {};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> ib(61440), ob(65536);
    z.next_out = ob.data();
    z.avail_out = 65536;
    ssize_t n;
    auto drain = [&] {
        if (z.avail_out == 0) {
            (void)!::write(fo, ob.data(), 65536);
            z.next_out = ob.data();
            z.avail_out = 65536;
        }
    };
    while ((n = ::read(fi, ib.data(), ib.size())) > 0) {
        z.next_in = ib.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            deflate(&z, Z_NO_FLUSH);
            drain();
        } while (z.avail_in > 0);
    }
    while (deflate(&z, Z_FINISH) != Z_STREAM_END)
        drain();
    (void)!::write(fo, ob.data(), 65536 - z.avail_out);
    deflateEnd(&z);
    ::close(fi);
    ::close(fo);
}

// The floor for reading: 65,536-byte input buffer, output in pieces of
// `piece` bytes (61,440 as the stream copy, 4,096 as a skip), written out or,
// when out is empty, discarded.
void PlainInflate(const std::string& in, const std::string& out, std::size_t piece)
{
    const int fi = ::open(in.c_str(), O_RDONLY);
    const int fo = out.empty() ? -1 : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    z_stream z {};
    inflateInit(&z);
    std::vector<unsigned char> ib(65536), ob(piece);
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        z.next_out = ob.data();
        z.avail_out = static_cast<uInt>(ob.size());
        while (z.avail_out > 0 && r != Z_STREAM_END) {
            if (z.avail_in == 0) {
                const ssize_t n = ::read(fi, ib.data(), ib.size());
                if (n <= 0) {
                    r = Z_STREAM_END;
                    break;
                }
                z.next_in = ib.data();
                z.avail_in = static_cast<uInt>(n);
            }
            r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END)
                r = Z_STREAM_END;
        }
        if (fo >= 0)
            (void)!::write(fo, ob.data(), ob.size() - z.avail_out);
    }
    inflateEnd(&z);
    ::close(fi);
    if (fo >= 0)
        ::close(fo);
}

template <class R>
R Wait(std::optional<R>& result, TZabalko& z)
{
    while (!result || z.Threaded())
        CheckSynchronize(20);
    return *result;
}

TCompressResults Pack(TZabalko& z)
{
    std::optional<TCompressResults> result;
    z.SetOnCompressFinish([&](TZabalko&, TCompressResults r, bool) { result = r; });
    z.Compress();
    return Wait(result, z);
}

TDeCompressResults Unpack(TZabalko& z)
{
    std::optional<TDeCompressResults> result;
    z.SetOnDeCompressFinish([&](TZabalko&, TDeCompressResults r, bool) { result = r; });
    z.DeCompress();
    return Wait(result, z);
}

void Row(const char* what, double mib, const Measure& ours, const Measure& plain)
{
    std::printf("%-28s %9.1f MB/s %9.1f MB/s %7.3f %9ld KiB %9ld KiB\n", what, mib / ours.seconds,
                mib / plain.seconds, ours.seconds / plain.seconds, ours.peakAboveBaseKiB, plain.peakAboveBaseKiB);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/zabalko-bench";
    const std::int64_t mib = argc > 2 ? std::stoll(argv[2]) : 256;
    const std::int64_t size = mib << 20;
    fs::create_directories(dir + "/small");
    std::printf("generating the corpus in %s ...\n", dir.c_str());
    Generate(dir + "/text.bin", size, true);
    Generate(dir + "/noise.bin", size, false);
    std::vector<std::string> small;
    for (int i = 0; i < 20000; ++i) {
        const std::string p = dir + "/small/f" + std::to_string(i) + ".txt";
        if (!fs::exists(p))
            std::ofstream(p) << std::string(200 + i % 3000, static_cast<char>('a' + i % 26));
        small.push_back(p);
    }
    SetMessagePresenter([](const std::string& c, const std::string& t) { std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str()); });
    const double mb = static_cast<double>(size) / 1e6;

    std::printf("\n%-28s %14s %14s %7s %13s %13s\n", "operation (MB of data)", "Zabalko", "plain zlib", "ratio",
                "peak ours", "peak plain");
    struct Level {
        const char* name;
        TCompressionLevel level;
    } levels[] = {{"none", clNone}, {"fastest", clFastest}, {"default", clDefault}, {"max", clMax}};
    for (const char* corpus : {"text", "noise"}) {
        const std::string file = dir + "/" + corpus + ".bin";
        for (const Level& l : levels) {
            TZabalko z;
            z.SetThreadPriority(tpNormal);
            z.SetArchiveFile(dir + "/ours.zlb");
            z.SetFilesToCompress({file});
            z.SetCompressLevel(l.level);
            const Measure ours = Time([&] { Pack(z); }, {dir + "/ours.zlb"});
            const Measure plain = Time([&] { PlainDeflate(file, dir + "/plain.z", ZlibLevel(l.level)); }, {dir + "/plain.z"});
            const std::string label = std::string("pack ") + corpus + " " + l.name;
            Row(label.c_str(), mb, ours, plain);
            if (l.level == clDefault) {
                z.SetExtractDir(dir + "/out");
                const Measure unpack = Time([&] { Unpack(z); }, {dir + "/out"});
                const Measure plainUnpack = Time([&] { PlainInflate(dir + "/plain.z", dir + "/plain.out", 61440); }, {dir + "/plain.out"});
                Row((std::string("unpack ") + corpus + " default").c_str(), mb, unpack, plainUnpack);
                TFilesSpec list;
                const Measure listing = Time([&] { z.ReadArchiveInfo(list); });
                const Measure plainList = Time([&] { PlainInflate(dir + "/plain.z", "", 4096); });
                Row((std::string("list ") + corpus + " default").c_str(), mb, listing, plainList);
                fs::remove_all(dir + "/out");
            }
        }
    }

    // 20,000 small files, with and without progress handlers.
    std::int64_t smallBytes = 0;
    for (const auto& p : small)
        smallBytes += static_cast<std::int64_t>(fs::file_size(p));
    {
        TZabalko z;
        z.SetThreadPriority(tpNormal);
        z.SetArchiveFile(dir + "/small.zlb");
        z.SetFilesToCompress(small);
        const Measure without = Time([&] { Pack(z); }, {dir + "/small.zlb"});
        long events = 0;
        z.SetOnCompress([&](auto&&...) { ++events; });
        const Measure with = Time([&] { Pack(z); }, {dir + "/small.zlb"});
        events /= 2;  // two timed runs
        std::printf("\n20,000 small files (%.1f MB): pack %.3f s without handlers, %.3f s with (%ld events), "
                    "%.2f us more per event\n",
                    static_cast<double>(smallBytes) / 1e6, without.seconds, with.seconds, events,
                    1e6 * (with.seconds - without.seconds) / static_cast<double>(events));
        z.SetExtractDir(dir + "/small-out");
        const Measure unpack = Time([&] { Unpack(z); }, {dir + "/small-out"});
        std::printf("20,000 small files: unpack %.3f s\n", unpack.seconds);
        fs::remove_all(dir + "/small-out");
    }

    // The hand-over alone: round trips of an empty operation.
    {
        const int n = 200000;
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        std::thread worker([&] {
            for (int i = 0; i < n; ++i)
                sync::Synchronize([] {});
            done = true;
            sync::Notify();
        });
        while (!done)
            CheckSynchronize(20);
        worker.join();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("hand-over round trip with an empty handler: %.2f us\n", 1e6 * s / n);
    }
    fs::remove(dir + "/ours.zlb");
    fs::remove(dir + "/plain.z");
    fs::remove(dir + "/plain.out");
    return 0;
}
