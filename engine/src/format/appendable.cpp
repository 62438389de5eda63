// Appendable archives: the stored header, the tail after the entries and
// the mark in the last block, written and read back.
#include "format/appendable.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "format/archive_reader.h"

namespace zabalko {

namespace {

constexpr std::uint32_t kAdlerBase = 65521;
// The tail holds the facts (their names and texts within the listing's
// limit) and eight bytes per entry: anything longer is no tail of ours.
constexpr std::size_t kMaxTail = static_cast<std::size_t>(kMaxListedNameBytes) + (std::size_t{40} << 20);

std::uint32_t AdlerOf(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        adler32(1, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::uint32_t Combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength)
{
    return static_cast<std::uint32_t>(adler32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

std::uint32_t Get32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::int64_t Get64(const unsigned char* p)
{
    return static_cast<std::int64_t>(std::uint64_t{Get32(p)} | std::uint64_t{Get32(p + 4)} << 32);
}

bool ReadAt(TStream& file, std::int64_t at, void* buffer, std::int64_t count)
{
    file.Seek(at, soBeginning);
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const std::int64_t got = file.Read(p, count);
        if (got <= 0)
            return false;
        p += got;
        count -= got;
    }
    return true;
}

// The raw deflate of a tail, inflated whole: nothing when it is no
// complete run of blocks that ends byte-aligned and not final.
std::optional<std::string> InflateTail(const std::string& in)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    bool good = true;
    unsigned char buffer[65536];
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int r = inflate(&z, Z_BLOCK);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
        if (r != Z_OK || out.size() > kMaxTail) {
            good = r == Z_BUF_ERROR && z.avail_in == 0;
            break;
        }
        if (z.avail_in == 0 && z.avail_out > 0)
            break;
    }
    // At a block's boundary, on a whole byte, the last block not final.
    good = good && z.avail_in == 0 && (z.data_type & 128) != 0 && (z.data_type & 64) == 0 && (z.data_type & 7) == 0;
    inflateEnd(&z);
    if (!good)
        return std::nullopt;
    return out;
}

}  // namespace

std::int64_t TBytesStream::Read(void* buffer, std::int64_t count)
{
    const std::size_t n = std::min<std::size_t>(count < 0 ? 0 : static_cast<std::size_t>(count),
                                                FBytes.size() - std::min(FAt, FBytes.size()));
    std::memcpy(buffer, FBytes.data() + FAt, n);
    FAt += n;
    return static_cast<std::int64_t>(n);
}

std::int64_t TBytesStream::Write(const void* buffer, std::int64_t count)
{
    FBytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
}

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t base = origin == soBeginning ? 0
                              : origin == soCurrent ? static_cast<std::int64_t>(FAt)
                                                    : static_cast<std::int64_t>(FBytes.size());
    FAt = static_cast<std::size_t>(std::clamp<std::int64_t>(base + offset, 0, static_cast<std::int64_t>(FBytes.size())));
    return static_cast<std::int64_t>(FAt);
}

namespace {

// FNV-1a of the name's text with "/" as "\\"; `atFolder` gets the hash of
// the text before each separator, which is the key of that folder's name.
template <typename AtFolder>
std::uint64_t HashName(std::string_view stored, bool utf8, AtFolder&& atFolder)
{
    const std::string text = ShownName(stored, utf8);
    std::uint64_t key = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c == '/' ? '\\' : c);
        if (byte == '\\')
            atFolder(key);
        key ^= byte;
        key *= 0x100000001b3ULL;
    }
    return key;
}

}  // namespace

std::uint64_t NameKey(std::string_view stored, bool utf8)
{
    return HashName(stored, utf8, [](std::uint64_t) {});
}

void AddFolderKeys(std::string_view stored, bool utf8, std::unordered_set<std::uint64_t>& folders)
{
    HashName(stored, utf8, [&](std::uint64_t key) { folders.insert(key); });
}

std::uint64_t NameKeys(std::string_view stored, bool utf8, std::vector<std::uint64_t>& folders)
{
    folders.clear();
    return HashName(stored, utf8, [&](std::uint64_t key) { folders.push_back(key); });
}

TNameTree::TClash TNameTree::Add(std::string_view stored, bool utf8, bool folder)
{
    const std::uint64_t key = NameKeys(stored, utf8, FAbove);
    if (FFiles.contains(key))
        return folder ? ncFileAndFolder : ncSameName;
    if (!folder && FFolders.contains(key))
        return ncFileAndFolder;
    // The folders it lies in, the innermost first: one already known was
    // looked at with every folder around it.
    for (auto it = FAbove.rbegin(); it != FAbove.rend() && !FFolders.contains(*it); ++it) {
        if (FFiles.contains(*it))
            return ncFileAndFolder;
        FFolders.insert(*it);
    }
    (folder ? FFolders : FFiles).insert(key);
    return ncNone;
}

std::string ArchiveHeaderBytes(const std::string& verifier, const ArchiveHeader& header)
{
    TBytesStream bytes;
    WriteArchiveHeader(bytes, verifier, header);
    return bytes.Bytes();
}

std::size_t WriteStoredHeader(TChunkDeflater& out, const std::string& verifier, const ArchiveHeader& header)
{
    const std::string bytes = ArchiveHeaderBytes(verifier, header);
    out.WriteStored(bytes.data(), bytes.size());
    return out.Cut();
}

namespace {

void WriteKeys(TStream& out, std::string_view magic, const std::vector<std::uint64_t>& keys)
{
    out.WriteBuffer(magic.data(), static_cast<std::int64_t>(magic.size()));
    WriteInt32(out, static_cast<std::int32_t>(keys.size()));
    std::string packed(keys.size() * 8, '\0');
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (int b = 0; b < 8; ++b)
            packed[i * 8 + static_cast<std::size_t>(b)] = static_cast<char>(keys[i] >> (8 * b));
    out.WriteBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
}

}  // namespace

void FinishAppendable(TChunkDeflater& out, const std::function<TChunkDeflater::TPoint()>& entriesStart,
                      const std::vector<EntryHeader>& facts, const std::vector<std::uint64_t>& keys,
                      const std::unordered_set<std::uint64_t>& folderKeys)
{
    const std::size_t entriesEnd = out.Cut();
    if (!facts.empty()) {
        WriteFactsHeader(out, static_cast<std::int32_t>(facts.size()));
        for (const EntryHeader& fact : facts)
            WriteFact(out, fact);
    }
    WriteKeys(out, kNamesMagic, keys);
    // In rising order: the same archive from the same files.
    std::vector<std::uint64_t> folders(folderKeys.begin(), folderKeys.end());
    std::sort(folders.begin(), folders.end());
    WriteKeys(out, kFoldersMagic, folders);
    out.Finish([&] {
        const TChunkDeflater::TPoint& end = out.Point(entriesEnd);
        const TChunkDeflater::TPoint start = entriesStart();
        TBytesStream mark;
        mark.WriteBuffer(kAppendMagic.data(), static_cast<std::int64_t>(kAppendMagic.size()));
        WriteInt64(mark, end.Content);
        WriteInt32(mark, static_cast<std::int32_t>(
                             AdlerOfRest(end.Adler, start.Adler, end.Content - start.Content)));
        WriteInt64(mark, end.Compressed);
        return mark.Bytes();
    });
}

std::uint32_t AdlerOfRest(std::uint32_t whole, std::uint32_t prefix, std::int64_t restLength)
{
    // adler32_combine: a = a1 + a2 - 1, b = b1 + b2 + len2 * (a1 - 1), all
    // modulo 65521; solved for a2 and b2.
    const std::uint64_t a1 = prefix & 0xFFFF, b1 = prefix >> 16;
    const std::uint64_t a = whole & 0xFFFF, b = whole >> 16;
    const std::uint64_t len = static_cast<std::uint64_t>(restLength) % kAdlerBase;
    const std::uint64_t a2 = (a + kAdlerBase - a1 + 1) % kAdlerBase;
    const std::uint64_t b2 = (b + 2 * kAdlerBase - b1 + kAdlerBase - len * ((a1 + kAdlerBase - 1) % kAdlerBase) % kAdlerBase) %
                             kAdlerBase;
    return static_cast<std::uint32_t>(b2 << 16 | a2);
}

std::optional<TAppendableArchive> ReadAppendable(TStream& file, std::int64_t fileSize)
{
    constexpr std::int64_t kClosing = 5 + static_cast<std::int64_t>(kAppendMarkSize) + 4;
    if (fileSize < kStoredHeaderAt + kArchiveHeaderBase + kClosing)
        return std::nullopt;
    try {
        TAppendableArchive archive;
        // The first bytes: the zlib header, then the archive header in a
        // stored block of its own.
        unsigned char start[kStoredHeaderAt];
        if (!ReadAt(file, 0, start, kStoredHeaderAt) || (start[0] & 0x0F) != 8 || (start[0] << 8 | start[1]) % 31 != 0 ||
            (start[1] & 0x20) != 0 || start[2] != 0)
            return std::nullopt;
        const unsigned length = start[3] | start[4] << 8;
        if ((length ^ 0xFFFF) != static_cast<unsigned>(start[5] | start[6] << 8) || length < kArchiveHeaderBase ||
            kStoredHeaderAt + length + kClosing > fileSize)
            return std::nullopt;
        archive.HeaderBytes.resize(length);
        if (!ReadAt(file, kStoredHeaderAt, archive.HeaderBytes.data(), length))
            return std::nullopt;
        TBytesStream header(archive.HeaderBytes);
        std::string magic(kArchiveMagic.size(), '\0');
        header.ReadBuffer(magic.data(), static_cast<std::int64_t>(magic.size()));
        archive.VerifierLength = ReadInt32(header);
        if (magic != kArchiveMagic || archive.VerifierLength < 0 || archive.VerifierLength > kMaxVerifier)
            return std::nullopt;
        header.Seek(archive.VerifierLength, soCurrent);
        archive.Header.Count = ReadInt32(header);
        const std::int32_t total = ReadInt32(header);
        archive.Header.Total = total == -1 ? ReadInt64(header) : total;
        // Nothing is sized from N past what a reader accepts: such an
        // archive goes the long way, where the reader refuses it.
        if (!header.AtEnd() || archive.Header.Count < 0 || archive.Header.Count > kMaxListedEntries ||
            archive.Header.Total < 0 ||
            (total == -1 && archive.Header.Total <= INT32_MAX) || archive.Header.Total > kMaxStoredSize)
            return std::nullopt;

        // The last bytes: the mark in a final stored block, and the checksum.
        unsigned char closing[kClosing];
        if (!ReadAt(file, fileSize - kClosing, closing, kClosing) || closing[0] != 1 || closing[1] != kAppendMarkSize ||
            closing[2] != 0 || closing[3] != (~kAppendMarkSize & 0xFF) || closing[4] != 0xFF)
            return std::nullopt;
        const std::string_view markBytes(reinterpret_cast<const char*>(closing + 5), kAppendMarkSize);
        if (!markBytes.starts_with(kAppendMagic))
            return std::nullopt;
        const unsigned char* m = closing + 5 + kAppendMagic.size();
        archive.Mark = {.EntriesEnd = Get64(m), .EntriesAdler = Get32(m + 8), .TailAt = Get64(m + 12)};
        const unsigned char* a = closing + 5 + kAppendMarkSize;
        const std::uint32_t adler = std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
        const std::int64_t tailEnd = fileSize - kClosing;
        if (archive.Mark.TailAt < kStoredHeaderAt + length || archive.Mark.TailAt > tailEnd ||
            archive.Mark.EntriesEnd < length || tailEnd - archive.Mark.TailAt > static_cast<std::int64_t>(kMaxTail))
            return std::nullopt;

        // The tail: the facts, a key per entry, the folders record (not in an
        // earlier version's), and nothing after.
        std::string packed(static_cast<std::size_t>(tailEnd - archive.Mark.TailAt), '\0');
        if (!ReadAt(file, archive.Mark.TailAt, packed.data(), static_cast<std::int64_t>(packed.size())))
            return std::nullopt;
        const std::optional<std::string> tail = InflateTail(packed);
        if (!tail)
            return std::nullopt;
        TBytesStream in(*tail);
        std::string tag(kFactsMagic.size(), '\0');
        in.ReadBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
        if (tag == kFactsMagic) {
            const std::int32_t count = ReadInt32(in);
            if (count < 0 || count > kMaxListedEntries - archive.Header.Count)
                return std::nullopt;
            for (std::int32_t i = 0; i < count; ++i) {
                archive.Facts.push_back(ReadFact(in));
                if (!PlausibleStoredName(archive.Facts.back().Stored))
                    return std::nullopt;
            }
            in.ReadBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
        }
        if (tag != kNamesMagic || ReadInt32(in) != archive.Header.Count ||
            tail->size() - static_cast<std::size_t>(in.Position()) < 8 * static_cast<std::size_t>(archive.Header.Count))
            return std::nullopt;
        archive.Keys.resize(static_cast<std::size_t>(archive.Header.Count));
        for (std::uint64_t& key : archive.Keys) {
            unsigned char k[8];
            in.ReadBuffer(k, 8);
            key = static_cast<std::uint64_t>(Get64(k));
        }
        if (!in.AtEnd()) {
            in.ReadBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
            const std::int32_t folders = ReadInt32(in);
            if (tag != kFoldersMagic || folders < 0 ||
                tail->size() - static_cast<std::size_t>(in.Position()) != 8 * static_cast<std::size_t>(folders))
                return std::nullopt;
            archive.FolderKeys.emplace();
            archive.FolderKeys->reserve(static_cast<std::size_t>(folders));
            for (std::int32_t i = 0; i < folders; ++i) {
                unsigned char k[8];
                in.ReadBuffer(k, 8);
                archive.FolderKeys->insert(static_cast<std::uint64_t>(Get64(k)));
            }
        }

        // Every part agrees with the checksum of the whole.
        std::uint32_t whole = Combine(AdlerOf(archive.HeaderBytes), archive.Mark.EntriesAdler,
                                      archive.Mark.EntriesEnd - static_cast<std::int64_t>(length));
        whole = Combine(whole, AdlerOf(*tail), static_cast<std::int64_t>(tail->size()));
        whole = Combine(whole, AdlerOf(markBytes), static_cast<std::int64_t>(markBytes.size()));
        if (whole != adler)
            return std::nullopt;
        return archive;
    } catch (const std::exception&) {
        return std::nullopt;  // a field cut short or out of the format's bounds
    }
}

std::optional<TSplice> FindSplice(TStream& file, std::int64_t headerLength, std::int64_t target,
                                  const std::function<void()>& control)
{
    const std::int64_t want = target - headerLength;  // content after the header
    if (want < 0)
        return std::nullopt;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    struct TEnd {
        z_stream* z;
        ~TEnd() { inflateEnd(z); }
    } end{&z};
    TSplice cut{.Compressed = kStoredHeaderAt + headerLength, .Content = headerLength, .Adler = 1, .Dictionary = {},
                .Between = {}};
    // The content since 32 KiB before the last boundary; `mark` is where
    // that boundary is in it.
    std::string recent;
    std::size_t mark = 0;
    std::int64_t produced = 0;
    std::uint32_t adler = 1;  // of the content produced
    std::vector<unsigned char> in(1 << 16);
    std::int64_t inAt = kStoredHeaderAt + headerLength;
    file.Seek(inAt, soBeginning);
    unsigned char out[1 << 16];
    while (produced < want) {
        if (z.avail_in == 0) {
            if (control)
                control();
            const std::int64_t got = file.Read(in.data(), static_cast<std::int64_t>(in.size()));
            if (got <= 0)
                return std::nullopt;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            inAt += got;
        }
        z.next_out = out;
        z.avail_out = static_cast<uInt>(std::min<std::int64_t>(sizeof out, want - produced));
        const int r = inflate(&z, Z_BLOCK);
        if (r != Z_OK && r != Z_BUF_ERROR)
            return std::nullopt;
        const std::size_t made = static_cast<std::size_t>(z.next_out - out);
        recent.append(reinterpret_cast<const char*>(out), made);
        adler = static_cast<std::uint32_t>(adler32(adler, out, static_cast<uInt>(made)));
        produced += static_cast<std::int64_t>(made);
        if ((z.data_type & 128) != 0 && (z.data_type & 64) == 0 && (z.data_type & 7) == 0 && produced <= want) {
            cut.Compressed = inAt - z.avail_in;
            cut.Content = headerLength + produced;
            cut.Adler = adler;
            const std::size_t keep = std::min<std::size_t>(recent.size(), TChunkDeflater::kDictionary);
            recent.erase(0, recent.size() - keep);
            mark = recent.size();
        }
    }
    cut.Dictionary.assign(recent.begin() + static_cast<std::ptrdiff_t>(mark - std::min<std::size_t>(mark, TChunkDeflater::kDictionary)),
                          recent.begin() + static_cast<std::ptrdiff_t>(mark));
    cut.Between = recent.substr(mark);
    return cut;
}

std::optional<std::string> PatchedHeader(const TAppendableArchive& archive, const ArchiveHeader& header)
{
    const std::string verifier = archive.HeaderBytes.substr(kArchiveMagic.size() + 4,
                                                            static_cast<std::size_t>(archive.VerifierLength));
    std::string bytes = ArchiveHeaderBytes(verifier, header);
    if (bytes.size() != archive.HeaderBytes.size())
        return std::nullopt;
    return bytes;
}

}  // namespace zabalko
