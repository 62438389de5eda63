/*
 * Gives the engine tests their surroundings: scratch folders, recorded message boxes, runs driven
 * to their end, and archives built or altered byte by byte. A run is started on the component and
 * then pumped on the calling thread until its finish event has come and the component is idle.
 * Archives come from two sources: fixtures written field by field and then compressed, which may
 * contradict themselves, and real ones packed by the component, whose tail can be unpacked,
 * changed and sealed again with a matching checksum. The byte offsets used for the second kind
 * depend on the archive's exact layout and must change with it.
 */
#include "test_support.h"

#include "stall_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace ztest {

Scratch::Scratch()
{
    std::string templ = (fs::temp_directory_path() / "zabalko-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, which is why it gets the string's own buffer
    // and why FDir is set afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    FDir = templ;
}

Scratch::~Scratch()
{
    std::error_code ec;
    // A test may leave folders without write or search permission, and remove_all could not empty
    // those. Each folder gets its permissions back before the iterator steps into it. Errors go to
    // `ec`, because a destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(FDir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        ::chmod(it->path().c_str(), 0755);
    fs::remove_all(FDir, ec);
}

std::vector<std::string> Scratch::Leftovers() const
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(FDir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".zbk-") != std::string::npos || name.starts_with("_Test_.qwx."))
            found.push_back(it->path().string());
    }
    return found;
}

void WriteFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, just like an empty file; Exists tells the
// two apart.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t MTime(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

void SetMTime(const std::string& path, std::int64_t unixSeconds)
{
    struct timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Looks at the mode bit and does not try the access, so the answer is the same for root, who may
// write regardless.
bool OwnerWritable(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return (st.st_mode & S_IWUSR) != 0;
}

// The same seed gives the same bytes in every run. Text-like content is made of a dozen repeated
// words and compresses well; the other kind is noise that hardly compresses, so its archive stays
// about as large as the data.
std::string Bytes(std::size_t size, bool textLike, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    static const char* words[] = {"archiv ", "soubor ", "komprese ", "data ", "zlib ", "Zabalko ",
                                  "\n", "1234 ", "the ", "quick ", "brown ", "fox "};
    while (out.size() < size) {
        if (textLike)
            out += words[rng() % 12];
        else
            out += static_cast<char>(rng());
    }
    // The last word may overshoot: for a size of 10, two words of 7 characters make 14, and the
    // last 4 are cut off.
    out.resize(size);
    return out;
}

BoxRecorder::BoxRecorder()
{
    // The presenter holds `this`, so the recorder has to stay in place until its destructor puts
    // the earlier presenter back.
    FPrevious = SetMessagePresenter([this](const std::string& caption, const std::string& text) {
        Shown.emplace_back(caption, text);
    });
}

BoxRecorder::~BoxRecorder()
{
    SetMessagePresenter(FPrevious);
}

// A stall is recorded as a test failure and the function returns normally, so a caller cannot take
// `done` as fulfilled afterwards.
void PumpUntil(const std::function<bool()>& done)
{
    StallWatch watch;
    while (!done()) {
        CheckSynchronize(20);
        if (watch.Stalled()) {
            ADD_FAILURE() << "the component stopped working before the wait was over";
            return;
        }
    }
}

namespace {

// Starts a run with `start` and pumps until its finish event (fired through
// the handler property `get`/`set`) has arrived and the component is idle.
template <typename Result, typename Handler>
Result RunToFinish(TZabalko& z, const Handler& (TZabalko::*get)() const, void (TZabalko::*set)(Handler),
                   void (TZabalko::*start)(), Result failed)
{
    std::optional<Result> result;
    // A copy, because `get` returns a reference to the handler that the next statement replaces.
    const Handler previous = (z.*get)();
    (z.*set)([&](TZabalko& sender, Result r, bool threaded) {
        if (previous)
            previous(sender, r, threaded);
        result = r;
    });
    (z.*start)();
    PumpUntil([&] { return result.has_value() && !z.Threaded(); });
    (z.*set)(previous);
    // The temporary handler refers to locals of this function, so the earlier one has to be back
    // before returning. `failed` is the result if the wait ended without a finish event.
    return result.value_or(failed);
}

}  // namespace

TCompressResults Pack(TZabalko& z)
{
    return RunToFinish(z, &TZabalko::OnCompressFinish, &TZabalko::SetOnCompressFinish, &TZabalko::Compress, crError);
}

TDeCompressResults Unpack(TZabalko& z)
{
    return RunToFinish(z, &TZabalko::OnDeCompressFinish, &TZabalko::SetOnDeCompressFinish, &TZabalko::DeCompress,
                       drError);
}

TOutcomeKind UpdateArchive(TZabalko& z)
{
    return RunToFinish(z, &TZabalko::OnUpdateFinish, &TZabalko::SetOnUpdateFinish, &TZabalko::Update, ocFailed);
}

TTestResults TestArchive(TZabalko& z)
{
    return RunToFinish(z, &TZabalko::OnTestFinish, &TZabalko::SetOnTestFinish, &TZabalko::Test, trError);
}

namespace {

// Appends the low byte first, whatever the machine's own order: -3 becomes FD FF FF FF.
void PutInt32(std::string& s, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(u >> (8 * i));
}

void PutDouble(std::string& s, double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i)
        s += static_cast<char>(u >> (8 * i));
}

}  // namespace

// Writes the uncompressed content. An entry "a.txt" holding "abc" takes 4 + 5 + 4 + 8 + 4 + 3 = 28
// bytes. The optional fields replace a count or size in the output while the data stays as it is,
// which is how a contradicting archive is made.
std::string FixtureContent(const FixtureArchive& a)
{
    std::string s = a.Magic;
    PutInt32(s, static_cast<std::int32_t>(a.Verifier.size()));
    s += a.Verifier;
    std::int64_t total = 0;
    for (const auto& e : a.Entries)
        total += static_cast<std::int64_t>(e.Data.size());
    PutInt32(s, a.CountField.value_or(static_cast<std::int32_t>(a.Entries.size())));
    PutInt32(s, a.TotalField.value_or(static_cast<std::int32_t>(total)));
    for (const auto& e : a.Entries) {
        PutInt32(s, static_cast<std::int32_t>(e.StoredName.size()));
        s += e.StoredName;
        PutInt32(s, e.Attr);
        PutDouble(s, e.Time);
        PutInt32(s, e.SizeField.value_or(static_cast<std::int32_t>(e.Data.size())));
        s += e.Data;
    }
    return s + a.Trailer;
}

std::string FactsTrailer(const std::vector<FixtureFact>& facts, std::optional<std::int32_t> countField)
{
    std::string s = "ZBKFACTS";
    PutInt32(s, countField.value_or(static_cast<std::int32_t>(facts.size())));
    for (const FixtureFact& f : facts) {
        PutInt32(s, static_cast<std::int32_t>(f.StoredName.size()));
        s += f.StoredName;
        PutInt32(s, f.Kind);
        PutInt32(s, f.Mode);
        PutDouble(s, 0.0);
        PutInt32(s, static_cast<std::int32_t>(f.Link.size()));
        s += f.Link;
    }
    return s;
}

std::string ZlibCompress(const std::string& content, int level)
{
    // compressBound gives the worst case; compress2 then sets `size` to the length really used,
    // and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                  static_cast<uLong>(content.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

std::string StoredStreamOfWholeFrames(const std::string& name, std::size_t frame)
{
    // A stored stream grows byte for byte with its data, so the first try
    // tells how much more data makes it end on a frame's end.
    std::string zlib;
    // If the first stream had 60070 bytes and a frame 4096, it would end 2726 bytes into a frame,
    // so the data grows by 1370 and the next try ends on a frame's end. Should another block
    // header shift the end, the same step runs again.
    for (std::size_t data = 60000; zlib.empty() || zlib.size() % frame != 0; data += frame - zlib.size() % frame) {
        if (data >= 70000)
            throw std::logic_error("no stored stream of a whole number of frames");
        zlib = ZlibCompress(FixtureContent({.Entries = {{name, Bytes(data, false, 5)}}}), 0);
    }
    return zlib;
}

// Input that breaks off makes inflate return something other than Z_OK or Z_STREAM_END, so it ends
// in the exception. Bytes after the end of the stream are ignored.
std::string ZlibDecompress(const std::string& data)
{
    z_stream z {};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int r;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (r == Z_OK);
    inflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("not a complete zlib stream");
    return out;
}

std::string LevelName(const ::testing::TestParamInfo<TCompressionLevel>& info)
{
    static const char* names[] = {"clNone", "clFastest", "clDefault", "clMax"};
    return names[info.param];
}

EngineTest::EngineTest()
{
    z.SetThreadPriority(tpNormal);
}

// Runs while the scratch folder still exists. A fixture that overrides it has to call it, or the
// check for leftovers is lost.
void EngineTest::TearDown()
{
    EXPECT_EQ(scratch.Leftovers(), std::vector<std::string>{}) << "temporary files left behind";
}

void ExtractRun::TearDown()
{
    platform::SetDriveFreeSpaceForTesting({});
    EngineTest::TearDown();
}

// memcpy allows any alignment. The value is in the machine's order, which agrees with PutInt32 on
// a little-endian machine; the caller keeps all four bytes inside the string.
std::uint32_t Get32(const std::string& s, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

void Put32(std::string& s, std::size_t at, std::uint32_t v)
{
    std::memcpy(s.data() + at, &v, 4);
}

std::string WithTail(const std::string& archive, const std::function<void(std::string& tail)>& change)
{
    std::int64_t tailAt = 0;
    // An archive ends with 37 bytes: a stored block of 5 header and 28 content bytes, then the
    // Adler-32. The last 8 content bytes give the place where the compressed tail begins.
    std::memcpy(&tailAt, archive.data() + archive.size() - 12, 8);
    const std::string closing = archive.substr(archive.size() - 37, 33);  // the final stored block
    z_stream in{};
    // Minus 15 means raw deflate data without a zlib header, as the reading begins in the middle
    // of the stream.
    inflateInit2(&in, -15);
    std::string tail(std::size_t{64} << 20, '\0');
    in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + tailAt));
    in.avail_in = static_cast<uInt>(archive.size() - 37 - static_cast<std::size_t>(tailAt));
    in.next_out = reinterpret_cast<Bytef*>(tail.data());
    in.avail_out = static_cast<uInt>(tail.size());
    inflate(&in, Z_SYNC_FLUSH);
    tail.resize(in.total_out);
    inflateEnd(&in);
    change(tail);
    z_stream out{};
    deflateInit2(&out, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string deflated(deflateBound(&out, static_cast<uLong>(tail.size())) + 64, '\0');
    out.next_in = reinterpret_cast<Bytef*>(tail.data());
    out.avail_in = static_cast<uInt>(tail.size());
    out.next_out = reinterpret_cast<Bytef*>(deflated.data());
    out.avail_out = static_cast<uInt>(deflated.size());
    // A sync flush ends on a whole byte and sets no final-block bit, so the old closing block can
    // be appended directly.
    deflate(&out, Z_SYNC_FLUSH);
    deflated.resize(out.total_out);
    deflateEnd(&out);
    std::string bytes = archive.substr(0, static_cast<std::size_t>(tailAt)) + deflated + closing;
    const std::string content = ZlibDecompress(archive);
    std::int64_t entriesEnd = 0;
    // Skips the block's 5 header bytes and the first 8 of its content. Both stored places mark
    // where the entries end and the tail starts, so they hold even if the tail changes its length.
    std::memcpy(&entriesEnd, closing.data() + 5 + 8, 8);
    const std::string whole = content.substr(0, static_cast<std::size_t>(entriesEnd)) + tail + closing.substr(5);
    const auto adler = static_cast<std::uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(whole.data()), static_cast<uInt>(whole.size())));
    // zlib stores its checksum with the high byte first, unlike the archive's own numbers.
    for (int b = 3; b >= 0; --b)
        bytes.push_back(static_cast<char>(adler >> (8 * b)));
    return bytes;
}

TRecord FindRecord(const std::string& tail)
{
    TRecord r;
    r.At = tail.find("ZBKCATLG");
    r.Check = tail.size() - 4;
    // Past the entries (each its header, place and CRC-32) to the points.
    std::size_t at = r.At + 8;
    const std::uint32_t entries = Get32(tail, at);
    at += 4;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // A name's length may be stored negated; its absolute value is the number of bytes to
        // skip.
        const auto length = static_cast<std::int32_t>(Get32(tail, at));
        at += 4 + static_cast<std::size_t>(length < 0 ? -length : length) + 4 + 8;
        // A size of -1 announces eight more bytes, 12 in all. With an ordinary size, the entry
        // "a.txt" takes 4 + 5 + 12 + 4 + 12 = 37 bytes.
        at += static_cast<std::int32_t>(Get32(tail, at)) == -1 ? 12 : 4;
        at += 12;
    }
    r.Count = Get32(tail, at);
    r.Points = at + 4;
    // The points, 20 bytes each, must end exactly where the checksum begins; otherwise the walk
    // above has lost its place.
    EXPECT_EQ(r.Points + 20 * r.Count, r.Check) << "the catalogue's record";
    return r;
}

// Needed after an edit inside the record, or its CRC-32 no longer matches. The offsets in `r` have
// to fit the edited tail; if the edit moved anything, they must be found anew.
void Recheck(std::string& tail, const TRecord& r)
{
    Put32(tail, r.Check,
          static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tail.data() + r.At),
                                           static_cast<uInt>(r.Check - r.At))));
}

std::string CataloguedArchive(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::function<void(std::string& tail, const TRecord& record)>& change)
{
    Scratch scratch;
    TZabalko z;
    z.SetThreadPriority(tpNormal);
    z.SetDisplayMessages(false);
    TStrings names;
    for (const auto& [name, data] : files) {
        WriteFile(scratch / name, data);
        names.push_back(scratch / name);
    }
    z.SetBaseDir(scratch.Dir());
    z.SetFilesToCompress(names);
    z.SetArchiveFile(scratch / "a.zlb");
    if (Pack(z) != crOK)
        ADD_FAILURE() << "the catalogued archive was not packed: " << z.LastFailureText();
    const std::string archive = ReadFile(scratch / "a.zlb");
    if (!change)
        return archive;
    // The record is located before `change` sees the tail. The Adler-32 is renewed here, but the
    // catalogue's own CRC-32 is left to `change`, which can call Recheck or keep the mismatch.
    return WithTail(archive, [&](std::string& tail) { change(tail, FindRecord(tail)); });
}

}  // namespace ztest
