// Measures, side by side in one run, what a user would pick instead:
// pack at each level against `pigz -p2 -z` at that level and a one-core zlib
// loop; unpack against `pigz -d` and a one-core inflate loop; the listing
// against a one-core inflate-and-discard loop; on text, binaries (the
// machine's own libraries), noise and a mixed corpus. Each pair runs
// alternately, several times; the table gives the median ratio with its
// minimum and maximum, MB/s, sizes and peak memory. Then many small files
// and the cost of the hand-over.
// One small entry taken from the end of the text corpus's archive, against
// reading the whole archive (`zabalko test`) and `tar -xzf ARCHIVE NAME`.
// Usage: zabalko_bench [CORPUS_DIR] [MiB per corpus, default 100] [repeats, default 3]
//        [small|chosen|million|changes|catalogue]
// ("small": only the small files; "chosen": only the entry from the end;
// "changes": only the text corpus changed in place and through a pipe;
// "catalogue": reading on every core, listing, one entry and a delete
// in the middle through the catalogue)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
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

#include "empty_archive.h"
#include "handover/event_pipe.h"
#include "handover/synchronize.h"
#include "zabalko/folder_walk.h"
#include "zabalko/writer.h"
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

// Concatenates regular files found below `roots` (sorted, those that pass
// `take`) until `size` bytes; starts over when they run out.
void Gather(const std::string& path, std::int64_t size, const std::vector<std::string>& roots,
            const std::function<bool(const fs::path&)>& take)
{
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size)
        return;
    std::vector<fs::path> found;
    for (const std::string& root : roots) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && take(it->path()))
                found.push_back(it->path());
        }
    }
    std::sort(found.begin(), found.end());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::int64_t left = size;
    std::vector<char> buf(1 << 20);
    while (left > 0 && !found.empty()) {
        for (const fs::path& f : found) {
            std::ifstream in(f, std::ios::binary);
            while (left > 0 && in) {
                in.read(buf.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, 1 << 20)));
                out.write(buf.data(), in.gcount());
                left -= in.gcount();
            }
            if (left <= 0)
                break;
        }
    }
}

void Noise(const std::string& path, std::int64_t size)
{
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size)
        return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(11);
    std::vector<std::uint64_t> block(1 << 17);
    while (size > 0) {
        for (auto& v : block)
            v = rng();
        const auto n = std::min<std::int64_t>(size, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), n);
        size -= n;
    }
}

// Text with already-compressed pieces in it: 1 MiB of noise after every
// 3 MiB of text, as a tree with some photos or archives among its files.
void Mixed(const std::string& path, const std::string& text, const std::string& noise, std::int64_t size)
{
    if (fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) == size)
        return;
    std::ifstream t(text, std::ios::binary);
    std::ifstream n(noise, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buf(1 << 20);
    for (std::int64_t done = 0, i = 0; done < size; ++i) {
        std::ifstream& from = i % 4 == 3 ? n : t;
        const auto want = std::min<std::int64_t>(size - done, 1 << 20);
        from.read(buf.data(), want);
        out.write(buf.data(), from.gcount());
        done += from.gcount();
        if (from.gcount() == 0)
            break;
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


// Runs a command with standard output into `out`; its time and peak memory.
Measure Spawn(const std::vector<std::string>& args, const std::string& out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return {s, usage.ru_maxrss};
}

// Runs `work` in a child process and gives its peak resident memory above
// what the child held when it began: the heap the parent left behind does
// not hide a run's own allocations.
long PeakInChild(const std::function<void()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ResetPeak();
        const long base = StatusKiB("VmRSS:");
        work();
        const long peak = StatusKiB("VmHWM:") - base;
        (void)!::write(fds[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(fds[1]);
    long peak = -1;
    (void)!::read(fds[0], &peak, sizeof peak);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return peak;
}

struct Sample {
    std::vector<double> ratios;
    double oursSeconds = 1e9, otherSeconds = 1e9;
    long oursPeak = 0, otherPeak = 0;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One pair, `repeats` times, alternating which goes first.
Sample Pair(int repeats, const std::function<Measure()>& ours, const std::function<Measure()>& other)
{
    Sample s;
    for (int i = 0; i < repeats; ++i) {
        Measure a, b;
        if (i % 2 == 0) {
            a = ours();
            b = other();
        } else {
            b = other();
            a = ours();
        }
        s.ratios.push_back(a.seconds / b.seconds);
        s.oursSeconds = std::min(s.oursSeconds, a.seconds);
        s.otherSeconds = std::min(s.otherSeconds, b.seconds);
        s.oursPeak = std::max(s.oursPeak, a.peakAboveBaseKiB);
        s.otherPeak = std::max(s.otherPeak, b.peakAboveBaseKiB);
    }
    return s;
}

void Print(const std::string& what, const std::string& against, double mb, const Sample& s, const std::string& sizes)
{
    std::printf("%-24s %-18s %8.1f %8.1f  %6.3f [%5.3f-%5.3f]  %8ld %8ld  %s\n", what.c_str(), against.c_str(),
                mb / s.oursSeconds, mb / s.otherSeconds, Median(s.ratios),
                *std::min_element(s.ratios.begin(), s.ratios.end()), *std::max_element(s.ratios.begin(), s.ratios.end()),
                s.oursPeak, s.otherPeak, sizes.c_str());
    std::fflush(stdout);
}

std::string SizeRatio(const std::string& ours, const std::string& other)
{
    char text[64];
    std::snprintf(text, sizeof text, "size %.4fx", static_cast<double>(fs::file_size(ours)) /
                                                        static_cast<double>(fs::file_size(other)));
    return text;
}

// 20,000 files of 0.5-8 KB sampled from /usr (text and binaries), each
// cut from the start of a real file, in the folders they came from under
// `root` (a few thousand). Made once; the list of their paths.
std::vector<std::string> SmallTree(const std::string& root)
{
    std::vector<std::string> files;
    if (fs::exists(root + "/.complete")) {
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().filename() != ".complete")
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) >= 512)
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    std::mt19937 rng(5);
    std::vector<char> buf(8192);
    const std::size_t step = std::max<std::size_t>(1, found.size() / 20000);
    for (std::size_t i = 0; i < found.size() && files.size() < 20000; i += step) {
        const std::size_t want = 512 + rng() % (8192 - 512);
        std::ifstream in(found[i], std::ios::binary);
        in.read(buf.data(), static_cast<std::streamsize>(want));
        if (in.gcount() < 512)
            continue;
        const fs::path target = fs::path(root) / found[i].relative_path();
        fs::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary).write(buf.data(), in.gcount());
        files.push_back(target.string());
    }
    std::ofstream(root + "/.complete");
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp/zabalko-bench";
    // The command-line host beside this program, for the runs that compare
    // whole commands.
    const std::string zabalkoCli =
        (fs::canonical("/proc/self/exe").parent_path().parent_path() / "cli" / "zabalko").string();
    const std::int64_t mib = argc > 2 ? std::stoll(argv[2]) : 100;
    const int repeats = argc > 3 ? std::stoi(argv[3]) : 3;
    const std::int64_t size = mib << 20;
    fs::create_directories(dir);
    std::printf("generating the corpora in %s ...\n", dir.c_str());
    Gather(dir + "/text.bin", size, {"/usr/share", "/usr/include"}, [](const fs::path& p) {
        const std::string e = p.extension().string();
        return e == ".h" || e == ".hpp" || e == ".txt" || e == ".html" || e == ".py" || e == ".pm" || e == ".xml" ||
               e == ".css" || e == ".js" || e == ".c" || e == ".md" || e == ".rst";
    });
    Gather(dir + "/binaries.bin", size, {"/usr/lib/x86_64-linux-gnu", "/usr/bin"}, [](const fs::path& p) {
        return p.filename().string().find(".so") != std::string::npos || p.parent_path() == "/usr/bin";
    });
    Noise(dir + "/noise.bin", size);
    Mixed(dir + "/mixed.bin", dir + "/text.bin", dir + "/noise.bin", size);
    const std::string tree = dir + "/tree";
    const std::vector<std::string> small = SmallTree(tree);
    SetMessagePresenter([](const std::string& c, const std::string& t) { std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str()); });
    const double mb = static_cast<double>(size) / 1e6;
    const bool onlySmall = argc > 4 && std::string(argv[4]) == "small";
    std::printf("%u cores, %d runs of each pair; ratio = our time / theirs (median [min-max]); peaks in KiB "
                "(ours above the process's baseline, a command's whole)\n\n",
                std::thread::hardware_concurrency(), repeats);
    const bool onlyChosen = argc > 4 && std::string(argv[4]) == "chosen";
    const bool onlyMillion = argc > 4 && std::string(argv[4]) == "million";
    const bool onlyChanges = argc > 4 && std::string(argv[4]) == "changes";
    const bool onlyCatalogue = argc > 4 && std::string(argv[4]) == "catalogue";
    const bool onlyWriter = argc > 4 && std::string(argv[4]) == "writer";
    if (onlyWriter) {
        // The writer for hosts against what it must equal: a pack of the
        // same file (the writer copies the compressed entries once more at
        // its end), and pigz.
        const std::string text = dir + "/text.bin", written = dir + "/written.zlb", packed = dir + "/packed.zlb",
                          pigzText = dir + "/pigz.zz";
        auto writeIt = [&] {
            return TimeOnce([&] {
                TArchiveWriting archive;
                archive.Create(written);
                archive.AddFile(text, "text.bin");
                if (archive.Finish() != ocDone)
                    std::fprintf(stderr, "the writer failed: %s\n", archive.Outcome().Detail.c_str());
            }, {written});
        };
        TZabalko z;
        z.SetThreadPriority(tpNormal);
        z.SetArchiveFile(packed);
        z.SetFilesToCompress({text});
        std::printf("%-24s %-18s %8s %8s  %21s  %8s %8s\n", "operation", "against", "MB/s", "theirs", "ratio",
                    "peak", "theirs");
        const Sample vsPack = Pair(repeats, writeIt, [&] { return TimeOnce([&] { Pack(z); }, {packed}); });
        Print("write text (writer)", "pack it", mb, vsPack, SizeRatio(written, packed));  // sizes after the pair
        const Sample vsPigz = Pair(repeats, writeIt, [&] {
            return Spawn({"pigz", "-p2", "-z", "-6", "-c", text}, pigzText);
        });
        Print("write text (writer)", "pigz -p2 -z", mb, vsPigz, SizeRatio(written, pigzText));
        return 0;
    }
    if (onlyCatalogue) {
        // What the catalogue in the tail is for, each against what a user
        // would compare it with: reading on every core (the text corpus,
        // unpacked and tested, against pigz); a listing of 1 GiB in 100,000
        // entries against a test of it; the last entry of 256 MiB against
        // the same entry alone; one entry deleted from the middle of 256 MiB
        // against packing it all.
        const std::string work = dir + "/catalogue";
        fs::create_directories(work);
        const std::string text = dir + "/text.bin", archive = work + "/text.zlb", pigzText = work + "/text.zz";
        Spawn({zabalkoCli, "pack", "-q", archive, "-C", dir, "text.bin"}, "/dev/null");
        Spawn({"pigz", "-p2", "-z", "-6", "-c", text}, pigzText);
        std::printf("%-24s %-18s %8s %8s  %21s  %8s %8s\n", "operation", "against", "MB/s", "theirs", "ratio",
                    "peak", "theirs");
        Print("unpack text", "pigz -d", mb, Pair(repeats, [&] {
            fs::remove_all(work + "/out");
            return Spawn({zabalkoCli, "unpack", "-q", archive, work + "/out"}, "/dev/null");
        }, [&] { return Spawn({"pigz", "-d", "-z", "-c", pigzText}, work + "/pigz.out"); }), SizeRatio(archive, pigzText));
        Print("test text", "pigz -t", mb, Pair(repeats, [&] {
            return Spawn({zabalkoCli, "test", "-q", archive}, "/dev/null");
        }, [&] { return Spawn({"pigz", "-t", "-z", pigzText}, "/dev/null"); }), "");
        fs::remove_all(work + "/out");
        fs::remove(work + "/pigz.out");

        // The text corpus over and over: `count` files of `each` bytes in
        // folders of 1,000, then `last` after them.
        std::string corpus;
        {
            std::ifstream in(text, std::ios::binary);
            corpus.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const auto makeTree = [&](const std::string& root, int count, std::size_t each) {
            if (fs::exists(root + ".complete"))
                return;
            fs::remove_all(root);
            std::size_t at = 0;
            for (int i = 0; i < count; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "/d%03d/f%05d.txt", i / 1000, i);
                fs::create_directories(fs::path(root + name).parent_path());
                std::string piece;
                while (piece.size() < each) {
                    const std::size_t n = std::min(each - piece.size(), corpus.size() - at);
                    piece.append(corpus, at, n);
                    at = (at + n) % corpus.size();
                }
                std::ofstream(root + name, std::ios::binary) << piece;
            }
            std::ofstream(root + ".complete");
        };
        const std::string many = work + "/many", manyArchive = work + "/many.zlb";
        makeTree(many, 100000, (std::size_t{1} << 30) / 100000);
        if (!fs::exists(manyArchive))
            Spawn({zabalkoCli, "pack", "-q", manyArchive, "-C", many, "."}, "/dev/null");
        const double gib = static_cast<double>(std::size_t{1} << 30) / 1e6;
        Print("list 100,000 entries", "zabalko test", gib, Pair(repeats, [&] {
            return Spawn({zabalkoCli, "list", manyArchive}, "/dev/null");
        }, [&] { return Spawn({zabalkoCli, "test", "-q", manyArchive}, "/dev/null"); }), "");

        // 256 MiB in 64 files of 4 MiB, then a last file of 1 MiB.
        const std::string big = work + "/big", bigArchive = work + "/big.zlb", alone = work + "/alone.zlb";
        makeTree(big, 64, std::size_t{4} << 20);
        std::ofstream(big + "/z-last.txt", std::ios::binary) << corpus.substr(0, std::size_t{1} << 20);
        Spawn({zabalkoCli, "pack", "-q", bigArchive, "-C", big, "."}, "/dev/null");
        Spawn({zabalkoCli, "pack", "-q", alone, "-C", big, "z-last.txt"}, "/dev/null");
        Print("cat the last entry", "cat it alone", 1.048576, Pair(repeats, [&] {
            return Spawn({zabalkoCli, "cat", bigArchive, "z-last.txt"}, "/dev/null");
        }, [&] { return Spawn({zabalkoCli, "cat", alone, "z-last.txt"}, "/dev/null"); }), "");
        const double bigMb = static_cast<double>((std::size_t{256} << 20) + (std::size_t{1} << 20)) / 1e6;
        const std::string changed = work + "/changed.zlb", packed = work + "/packed.zlb";
        const Sample deleted = Pair(repeats, [&] {
            fs::copy_file(bigArchive, changed, fs::copy_options::overwrite_existing);
            return Spawn({zabalkoCli, "delete", "-q", changed, "d000/f00031.txt"}, "/dev/null");
        }, [&] {
            fs::remove(packed);
            return Spawn({zabalkoCli, "pack", "-q", packed, "-C", big, "."}, "/dev/null");
        });
        Print("delete one in the middle", "pack it all", bigMb, deleted, SizeRatio(changed, bigArchive));
        fs::remove(changed);
        fs::remove(packed);
        return 0;
    }
    if (onlyChanges || !onlySmall) {
        // The text corpus as 256 files in a folder, packed by the command
        // line; then changed without packing it again, against packing all
        // of it again (what a user does without an update).
        const std::string parts = dir + "/parts", extra = dir + "/extra";
        fs::create_directories(parts);
        fs::create_directories(extra);
        {
            std::ifstream text(dir + "/text.bin", std::ios::binary);
            std::string piece(static_cast<std::size_t>(size / 256), '\0');
            for (int i = 0; i < 256; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "/part%03d.txt", i);
                text.read(piece.data(), static_cast<std::streamsize>(piece.size()));
                std::ofstream(parts + name, std::ios::binary) << piece;
            }
            // 1 MiB of new files: 16 of 64 KiB of text the archive has not.
            text.seekg(0);
            std::string added(64 << 10, '\0');
            for (int i = 0; i < 16; ++i) {
                text.read(added.data(), static_cast<std::streamsize>(added.size()));
                std::reverse(added.begin(), added.end());
                std::ofstream(extra + "/new" + std::to_string(i) + ".txt", std::ios::binary) << added;
            }
        }
        const std::string base = dir + "/parts.zlb", work = dir + "/parts-work.zlb", again = dir + "/parts-again.zlb";
        Spawn({zabalkoCli, "pack", "-q", base, "-C", dir, "parts"}, "/dev/null");
        std::printf("the %lld MiB text corpus as 256 files, changed in place (MB/s of the corpus):\n",
                    static_cast<long long>(mib));
        std::printf("%-24s %-18s %8s %8s  %21s  %8s %8s\n", "operation", "against", "MB/s", "theirs", "ratio",
                    "peak", "theirs");
        std::vector<std::string> newFiles;
        for (int i = 0; i < 16; ++i)
            newFiles.push_back("extra/new" + std::to_string(i) + ".txt");
        auto packAgain = [&](bool withNew) {
            std::vector<std::string> args = {zabalkoCli, "pack", "-q", "--force", again, "-C", dir, "parts"};
            if (withNew)
                args.insert(args.end(), newFiles.begin(), newFiles.end());
            return Spawn(args, "/dev/null");
        };
        Print("add 1 MiB", "pack all again", mb, Pair(repeats, [&] {
            fs::copy_file(base, work, fs::copy_options::overwrite_existing);
            std::vector<std::string> args = {zabalkoCli, "add", "-q", work, "-C", dir};
            args.insert(args.end(), newFiles.begin(), newFiles.end());
            return Spawn(args, "/dev/null");
        }, [&] { return packAgain(true); }), "");
        Print("delete a middle entry", "pack all again", mb, Pair(repeats, [&] {
            fs::copy_file(base, work, fs::copy_options::overwrite_existing);
            return Spawn({zabalkoCli, "delete", "-q", work, "parts/part128.txt"}, "/dev/null");
        }, [&] { return packAgain(false); }), "");
        // Through a pipe, against the archive written to a file and read
        // back from it.
        const std::string out = dir + "/parts-out";
        // Appended piece by piece: GCC 12 warns of overlaps that cannot be
        // (-Wrestrict) in long chains of +.
        const auto line = [](std::initializer_list<std::string_view> pieces) {
            std::string text;
            for (const std::string_view piece : pieces)
                text += piece;
            return text;
        };
        const std::string piped = line({"'", zabalkoCli, "' pack -q - -C '", dir, "' parts | '", zabalkoCli,
                                        "' unpack -q - '", out, "'"});
        const std::string filed = line({"'", zabalkoCli, "' pack -q --force '", again, "' -C '", dir, "' parts && '",
                                        zabalkoCli, "' unpack -q '", again, "' '", out, "'"});
        Print("pack - | unpack -", "pack, then unpack", mb, Pair(repeats, [&] {
            fs::remove_all(out);
            return Spawn({"sh", "-c", piped}, "/dev/null");
        }, [&] {
            fs::remove_all(out);
            return Spawn({"sh", "-c", filed}, "/dev/null");
        }), "");
        fs::remove_all(out);
        fs::remove(work);
        fs::remove(again);
        std::printf("\n");
        if (onlyChanges)
            return 0;
    }
    if (onlyMillion || !onlySmall) {
        // 100,000 of 1,000,000 empty entries, chosen by their names (a -T
        // list) and by one pattern, against what the choice cannot avoid:
        // reading the archive (zabalko test) and making those files (an
        // unpack of an archive that holds just them).
        std::vector<std::string> all, chosen;
        for (int i = 0; i < 1000000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "d%03d\\f%07d.txt", i / 1000, i);
            all.push_back(name);
            if (i % 10 == 5)
                chosen.push_back(name);
        }
        const std::string ma = dir + "/million.zlb", mc = dir + "/million-chosen.zlb", names = dir + "/million.txt",
                          mo = dir + "/million-out", mco = dir + "/million-chosen-out";
        std::ofstream(ma, std::ios::binary) << zbench::EmptyEntriesArchive(all);
        std::ofstream(mc, std::ios::binary) << zbench::EmptyEntriesArchive(chosen);
        {
            std::ofstream list(names);
            for (std::string name : chosen) {
                std::replace(name.begin(), name.end(), '\\', '/');
                list << name << "\n";
            }
        }
        std::printf("100,000 chosen of 1,000,000 empty entries (entries a second, of the whole archive):\n");
        std::printf("%-24s %-18s %8s %8s  %21s  %8s %8s\n", "operation", "against", "k/s", "theirs", "ratio",
                    "peak", "theirs");
        auto unavoidable = [&] {
            fs::remove_all(mco);
            const Measure read = Spawn({zabalkoCli, "test", "-q", ma}, "/dev/null");
            const Measure made = Spawn({zabalkoCli, "unpack", "-q", mc, mco}, "/dev/null");
            return Measure{read.seconds + made.seconds, std::max(read.peakAboveBaseKiB, made.peakAboveBaseKiB)};
        };
        Print("unpack 100,000 names", "test + make them", 1000.0, Pair(repeats, [&] {
            fs::remove_all(mo);
            return Spawn({zabalkoCli, "unpack", "-q", ma, mo, "-T", names}, "/dev/null");
        }, unavoidable), "");
        Print("unpack by one pattern", "test + make them", 1000.0, Pair(repeats, [&] {
            fs::remove_all(mo);
            return Spawn({zabalkoCli, "unpack", "-q", ma, mo, "*5.txt"}, "/dev/null");
        }, unavoidable), "");
        fs::remove_all(mo);
        fs::remove_all(mco);
        std::printf("\n");
        if (onlyMillion)
            return 0;
    }
    if (!onlySmall) {
        // The text corpus and one small file after it, packed by the command
        // line and by tar at the same level; then only the small file out.
        const std::string from = dir + "/chosen";
        fs::create_directories(from);
        if (!fs::exists(from + "/text.bin"))
            fs::create_hard_link(dir + "/text.bin", from + "/text.bin");
        std::ofstream(from + "/z-last.txt") << std::string(1000, 'z');
        const std::string ca = dir + "/chosen.zlb", ct = dir + "/chosen.tgz", co = dir + "/chosen-out",
                          cto = dir + "/chosen-tar-out";
        Spawn({zabalkoCli, "pack", "-q", ca, "-C", from, "text.bin", "z-last.txt"}, "/dev/null");
        Spawn({"tar", "-czf", ct, "-C", from, "text.bin", "z-last.txt"}, "/dev/null");
        fs::create_directories(cto);
        std::printf("one 1 KB entry from the end of the %lld MiB text archive (MB/s of the archive's content):\n",
                    static_cast<long long>(mib));
        std::printf("%-24s %-18s %8s %8s  %21s  %8s %8s\n", "operation", "against", "MB/s", "theirs", "ratio",
                    "peak", "theirs");
        auto takeOne = [&] { return Spawn({zabalkoCli, "unpack", "-q", ca, co, "z-last.txt"}, "/dev/null"); };
        Print("unpack one entry", "zabalko test", mb, Pair(repeats, takeOne, [&] {
            return Spawn({zabalkoCli, "test", "-q", ca}, "/dev/null");
        }), "");
        Print("unpack one entry", "tar -xzf NAME", mb, Pair(repeats, takeOne, [&] {
            return Spawn({"tar", "-xzf", ct, "-C", cto, "z-last.txt"}, "/dev/null");
        }), SizeRatio(ca, ct));
        std::printf("\n");
        if (onlyChosen)
            return 0;
    }
    if (!onlySmall) {
    std::printf("%-24s %-18s %8s %8s  %21s  %8s %8s\n", "operation", "against", "MB/s", "theirs", "ratio",
                "peak", "theirs");

    struct Level {
        const char* name;
        TCompressionLevel level;
        int number;
    } levels[] = {{"none", clNone, 0}, {"fastest", clFastest, 1}, {"default", clDefault, 6}, {"max", clMax, 9}};
    const std::string ours = dir + "/ours.zlb", plain = dir + "/plain.z", pigz = dir + "/pigz.zz";
    for (const char* corpus : {"text", "binaries", "noise", "mixed"}) {
        const std::string file = dir + "/" + corpus + ".bin";
        for (const Level& l : levels) {
            if (l.level == clNone && std::string(corpus) != "text")
                continue;
            TZabalko z;
            z.SetThreadPriority(tpNormal);
            z.SetArchiveFile(ours);
            z.SetFilesToCompress({file});
            z.SetCompressLevel(l.level);
            auto packOurs = [&] { return TimeOnce([&] { Pack(z); }, {ours}); };
            const std::string what = std::string("pack ") + corpus + " " + l.name;
            const Sample vsPlain = Pair(repeats, packOurs, [&] {
                return TimeOnce([&] { PlainDeflate(file, plain, l.number); }, {plain});
            });
            Print(what, "zlib loop 1 core", mb, vsPlain, SizeRatio(ours, plain));  // sizes after the pair
            const Sample vsPigz = Pair(repeats, packOurs, [&] {
                return Spawn({"pigz", "-p2", "-z", "-" + std::to_string(l.number), "-c", file}, pigz);
            });
            Print(what, "pigz -p2 -z", mb, vsPigz, SizeRatio(ours, pigz));
            if (l.level == clDefault && std::string(corpus) == "text") {
                // Peak memory of a pack in a fresh process, by Threads and by
                // the size of the input.
                const std::string quarter = dir + "/text-quarter.bin";
                {
                    std::ifstream in(file, std::ios::binary);
                    std::vector<char> part(static_cast<std::size_t>(size / 4));
                    in.read(part.data(), static_cast<std::streamsize>(part.size()));
                    std::ofstream(quarter, std::ios::binary).write(part.data(), in.gcount());
                }
                for (int threads : {0, 8}) {
                    for (const std::string& input : {file, quarter}) {
                        const long peak = PeakInChild([&] {
                            TZabalko c;
                            c.SetThreadPriority(tpNormal);
                            c.SetThreads(threads);
                            c.SetArchiveFile(dir + "/peak.zlb");
                            c.SetFilesToCompress({input});
                            Pack(c);
                        });
                        std::printf("%-24s Threads %-10d %8.1f MB  peak above the process's start: %ld KiB\n",
                                    "pack text default", threads,
                                    static_cast<double>(fs::file_size(input)) / 1e6, peak);
                    }
                }
                fs::remove(dir + "/peak.zlb");
                Pack(z);
            }
            if (l.level != clDefault)
                continue;
            z.SetExtractDir(dir + "/out");
            auto unpackOurs = [&] { return TimeOnce([&] { Unpack(z); }, {dir + "/out"}); };
            Print(std::string("unpack ") + corpus, "pigz -d", mb, Pair(repeats, unpackOurs, [&] {
                return Spawn({"pigz", "-d", "-z", "-c", pigz}, dir + "/pigz.out");
            }), "");
            Print(std::string("unpack ") + corpus, "inflate loop", mb, Pair(repeats, unpackOurs, [&] {
                return TimeOnce([&] { PlainInflate(plain, dir + "/plain.out", 61440); }, {dir + "/plain.out"});
            }), "");
            TFilesSpec list;
            Print(std::string("list ") + corpus, "inflate, discard", mb, Pair(repeats, [&] {
                return TimeOnce([&] { z.ReadArchiveInfo(list); }, {});
            }, [&] { return TimeOnce([&] { PlainInflate(plain, "", 4096); }, {}); }), "");
            fs::remove_all(dir + "/out");
        }
    }
    fs::remove(pigz);
    fs::remove(dir + "/pigz.out");
    }  // the large corpora

    // 20,000 small files through the command line, beside tar (with gzip and
    // with pigz) on the same tree.
    std::int64_t smallBytes = 0;
    for (const auto& p : small)
        smallBytes += static_cast<std::int64_t>(fs::file_size(p));
    const double smallMb = static_cast<double>(smallBytes) / 1e6;
    std::set<std::string> folders;
    for (const auto& p : small)
        folders.insert(fs::path(p).parent_path().string());
    std::printf("\n%zu small files in %zu folders (%.1f MB), through the command line (%s):\n", small.size(),
                folders.size(), smallMb, zabalkoCli.c_str());
    const std::string sa = dir + "/small.zlb", st = dir + "/small.tgz", sp = dir + "/small-pigz.tgz";
    const std::string treeParent = fs::path(tree).parent_path().string(), treeName = fs::path(tree).filename();
    auto sh = [&](const std::string& command) { return Spawn({"sh", "-c", command}, "/dev/null"); };
    auto fresh = [&](const std::string& out) {
        fs::remove_all(out);
        ::sync();
    };
    auto packOurs = [&] {
        fresh(sa);
        return sh(zabalkoCli + " pack -q " + sa + " " + tree);
    };
    // Each pair is measured before its sizes are read (the order in which
    // a call's arguments are evaluated is not fixed).
    const Sample vsTar = Pair(repeats, packOurs, [&] {
        fresh(st);
        return sh("tar czf " + st + " -C " + treeParent + " " + treeName);
    });
    Print("pack small files", "tar czf", smallMb, vsTar, SizeRatio(sa, st));
    const Sample vsTarPigz = Pair(repeats, packOurs, [&] {
        fresh(sp);
        return sh("tar cf - -C " + treeParent + " " + treeName + " | pigz -p2 > " + sp);
    });
    Print("pack small files", "tar | pigz -p2", smallMb, vsTarPigz, SizeRatio(sa, sp));
    const std::string so = dir + "/small-out", sto = dir + "/small-tar-out";
    Print("unpack small files", "tar xzf", smallMb, Pair(repeats, [&] {
        fresh(so);
        return sh(zabalkoCli + " unpack -q " + sa + " " + so);
    }, [&] {
        fresh(sto);
        fs::create_directories(sto);
        return sh("tar xzf " + st + " -C " + sto);
    }), "");
    Print("list small files", "tar tzvf", smallMb, Pair(repeats, [&] {
        return sh(zabalkoCli + " list " + sa + " > /dev/null");
    }, [&] { return sh("tar tzvf " + st + " > /dev/null"); }), "");
    fs::remove_all(so);
    fs::remove_all(sto);
    for (const std::string& f : {sa, st, sp})
        fs::remove(f);
    {
        // The cost of an event per file: the same run in this process with
        // and without a progress handler, the host pumping as the command
        // line does, pair by pair.
        TZabalko z;
        z.SetThreadPriority(tpNormal);
        z.SetArchiveFile(sa);
        z.SetFilesToCompress(small);
        z.SetExtractDir(so);
        Pack(z);
        for (const bool packing : {true, false}) {
            std::vector<double> perEvent;
            double without = 1e9, with = 1e9;
            long events = 0;
            const std::vector<std::string> outputs = {packing ? dir + "/small-2.zlb" : so};
            for (int i = 0; i < repeats; ++i) {
                auto run = [&](bool handler) {
                    TZabalko y;
                    y.SetThreadPriority(tpNormal);
                    y.SetArchiveFile(packing ? dir + "/small-2.zlb" : sa);
                    y.SetFilesToCompress(small);
                    y.SetExtractDir(so);
                    long count = 0;
                    if (handler) {
                        y.SetOnCompress([&](auto&&...) { ++count; });
                        y.SetOnDeCompress([&](auto&&...) { ++count; });
                    }
                    const Measure m = TimeOnce([&] { packing ? (void)Pack(y) : (void)Unpack(y); }, outputs);
                    if (handler)
                        events = count;
                    return m.seconds;
                };
                const double a = i % 2 ? run(true) : run(false);
                const double b = i % 2 ? run(false) : run(true);
                const double off = i % 2 ? b : a, on = i % 2 ? a : b;
                without = std::min(without, off);
                with = std::min(with, on);
                perEvent.push_back(1e6 * (on - off) / static_cast<double>(events));
            }
            std::printf("%s of the small files in this process: %.3f s without a handler, %.3f s with "
                        "(%ld events): %.2f us more per event [%.2f-%.2f]\n",
                        packing ? "pack" : "unpack", without, with, events, Median(perEvent),
                        *std::min_element(perEvent.begin(), perEvent.end()),
                        *std::max_element(perEvent.begin(), perEvent.end()));
            std::fflush(stdout);
        }
        fs::remove_all(so);
        fs::remove(sa);
        fs::remove(dir + "/small-2.zlb");
    }

    {
        // What the Unix file facts cost: the same tree packed and unpacked in
        // this process with them (every file's mode, every folder in the
        // record, made again with its mode and time) and without, pair by
        // pair.
        std::vector<std::string> withFacts{tree};
        TWalkFailure failure;
        if (EntriesBelow(tree, withFacts, failure, {.Folders = true, .LinksAsLinks = true}) != wrOK) {
            std::fprintf(stderr, "cannot walk %s\n", tree.c_str());
            return 1;
        }
        const std::string fa = dir + "/facts.zlb", pa = dir + "/plain.zlb", fo = dir + "/facts-out",
                          po = dir + "/plain-out";
        auto pack = [&](bool facts) {
            TZabalko y;
            y.SetThreadPriority(tpNormal);
            y.SetArchiveFile(facts ? fa : pa);
            y.SetFilesToCompress(facts ? withFacts : small);
            y.SetStoreUnixFacts(facts);
            return TimeOnce([&] { Pack(y); }, {facts ? fa : pa});
        };
        auto unpack = [&](bool facts) {
            TZabalko y;
            y.SetThreadPriority(tpNormal);
            y.SetArchiveFile(facts ? fa : pa);
            y.SetExtractDir(facts ? fo : po);
            return TimeOnce([&] { Unpack(y); }, {facts ? fo : po});
        };
        std::printf("\nThe Unix file facts of the small files (%zu folders), in this process:\n", folders.size());
        // Measured before the sizes are read.
        const Sample packing = Pair(repeats, [&] { return pack(true); }, [&] { return pack(false); });
        Print("pack small files", "without the facts", smallMb, packing, SizeRatio(fa, pa));
        Print("unpack small files", "without the facts", smallMb, Pair(repeats, [&] { return unpack(true); },
                                                                         [&] { return unpack(false); }),
              "");
        for (const std::string& f : {fa, pa, fo, po})
            fs::remove_all(f);
    }

    // The events alone: a worker posts progress events as fast as it can,
    // the main thread pumps as the command line does and delivers them to
    // a handler that counts; on an idle host and on one whose cores are
    // all kept busy by other threads.
    for (const bool busy : {false, true}) {
        const long n = 400000;
        TZabalko owner;
        auto pipe = std::make_shared<TEventPipe>(owner, [] { return false; }, [] { return false; });
        long delivered = 0;
        const TOnProgressEvent handler = [&](auto&&...) { ++delivered; };
        std::atomic<bool> stopBusy{false};
        std::vector<std::thread> hogs;
        if (busy)
            for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
                hogs.emplace_back([&] {
                    while (!stopBusy.load(std::memory_order_relaxed)) {
                    }
                });
        std::vector<double> perEvent;
        for (int round = 0; round < repeats; ++round) {
            std::atomic<bool> done{false};
            const auto start = Clock::now();
            std::thread worker([&] {
                pipe->Reset();
                const std::string name = "/home/someone/projects/zabalko/tests/data/some-file.txt";
                for (long i = 0; i < n; ++i)
                    pipe->Post(handler, name, 1, 1, static_cast<std::int32_t>(i), static_cast<std::int32_t>(n));
                pipe->Await(pipe->Here().Posted);
                done = true;
                sync::Notify(*TDelivery::Process());
            });
            while (!done)
                CheckSynchronize(20);
            worker.join();
            perEvent.push_back(1e6 * std::chrono::duration<double>(Clock::now() - start).count() / n);
        }
        stopBusy = true;
        for (std::thread& t : hogs)
            t.join();
        pipe->Close();
        std::printf("progress events alone, %s host: %.2f us per event [%.2f-%.2f] (%ld delivered)\n",
                    busy ? "busy" : "idle", Median(perEvent), *std::min_element(perEvent.begin(), perEvent.end()),
                    *std::max_element(perEvent.begin(), perEvent.end()), delivered);
        std::fflush(stdout);
    }

    // A waited-for hand-over (an error box, a finish event): round trips
    // of an empty operation.
    {
        const int n = 200000;
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        std::thread worker([&] {
            for (int i = 0; i < n; ++i)
                sync::Synchronize(*TDelivery::Process(), [] {});
            done = true;
            sync::Notify(*TDelivery::Process());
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
