// Appendable archives: the stored header, the tail after the entries and
// the mark in the last block, written and read back.
#include "format/appendable.h"

#include "codec/checksums.h"
#include "codec/raw_inflate.h"


#include <algorithm>
#include <atomic>
#include <cstring>

#include "format/archive_reader.h"

namespace zabalko {

namespace {

// The tail holds the facts (their names and texts within the listing's
// limit) and eight bytes per entry: anything longer is no tail of ours.
constexpr std::size_t kMaxTail = static_cast<std::size_t>(kMaxListedNameBytes) + (std::size_t{40} << 20);

// Little-endian whatever the machine's own order: the bytes 01 02 00 00 give 513.
std::uint32_t Get32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::int64_t Get64(const unsigned char* p)
{
    return static_cast<std::int64_t>(std::uint64_t{Get32(p)} | std::uint64_t{Get32(p + 4)} << 32);
}

// Loops because Read may return less than asked for. False means the file ended first, with the
// buffer partly filled; on success the file stands just behind the bytes read.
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


}  // namespace

// Returns what is left when less than `count` remains: with 10 bytes held and FAt at 8, asking for
// 5 gives 2. At the end, or for a negative count, it returns 0.
std::int64_t TBytesStream::Read(void* buffer, std::int64_t count)
{
    const std::size_t n = std::min<std::size_t>(count < 0 ? 0 : static_cast<std::size_t>(count),
                                                FBytes.size() - std::min(FAt, FBytes.size()));
    std::memcpy(buffer, FBytes.data() + FAt, n);
    FAt += n;
    return static_cast<std::int64_t>(n);
}

// Appends at the end wherever FAt stands, and does not move FAt: a stream just written is read
// back from its start without a Seek.
std::int64_t TBytesStream::Write(const void* buffer, std::int64_t count)
{
    FBytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
}

// A target outside the bytes is clamped to the nearer end instead of failing, so FAt stays within
// 0 and the size, as Read's pointer arithmetic needs.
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
    // The key is taken from the shown text, not from the stored bytes, so two stored forms that
    // show the same text get the same key.
    const std::string text = ShownName(stored, utf8);
    std::uint64_t key = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c == '/' ? '\\' : c);
        // Called before the separator is mixed in: for "a/b/c" the callback gets the keys of "a"
        // and of "a\b", the same values NameKey gives for those two names.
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

// Fills `folders` from the outermost to the innermost, the order in which the separators come;
// TNameTree::Add walks it backwards and relies on that. The vector is cleared first, so one buffer
// can serve many names.
std::uint64_t NameKeys(std::string_view stored, bool utf8, std::vector<std::uint64_t>& folders)
{
    folders.clear();
    return HashName(stored, utf8, [&](std::uint64_t key) { folders.push_back(key); });
}

// Compares keys only and keeps each as a file or as a folder. After the file "a\b", the folder "a"
// is known: adding "a" as a file gives ncFileAndFolder, while adding it as a folder gives ncNone,
// since a folder may be named again. Adding "a\b" a second time as a file gives ncSameName.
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

namespace {
std::atomic<std::int64_t> gPointSpacing{0};

std::int64_t PointSpacing()
{
    // Zero, the starting value, or a negative number selects kPointSpacing, so a test can put the
    // default back by setting 0.
    const std::int64_t spacing = gPointSpacing.load(std::memory_order_relaxed);
    return spacing > 0 ? spacing : kPointSpacing;
}
}  // namespace

void SetPointSpacingForTesting(std::int64_t bytes)
{
    gPointSpacing.store(bytes);
}


// ParseCatalogue reads these fields back in this very order, and both must change together. The
// closing CRC-32 covers everything before it, the magic and both counts included.
std::string CatalogueBytes(const TCatalogue& catalogue)
{
    TBytesStream out;
    out.WriteBuffer(kCatalogueMagic.data(), static_cast<std::int64_t>(kCatalogueMagic.size()));
    WriteInt32(out, static_cast<std::int32_t>(catalogue.Entries.size()));
    for (const TCatalogueEntry& entry : catalogue.Entries) {
        WriteEntryHeader(out, entry.Header);
        WriteInt64(out, entry.At);
        WriteInt32(out, static_cast<std::int32_t>(entry.Crc));
    }
    WriteInt32(out, static_cast<std::int32_t>(catalogue.Points.size()));
    for (const TAccessPoint& point : catalogue.Points) {
        WriteInt64(out, point.Compressed);
        WriteInt64(out, point.Content);
        WriteInt32(out, static_cast<std::int32_t>(point.Adler));
    }
    const std::uint32_t crc = Crc32(0, out.Bytes().data(), out.Bytes().size());
    WriteInt32(out, static_cast<std::int32_t>(crc));
    return out.Bytes();
}

namespace {

// Reads through `in` and keeps the CRC-32 of what it read.
class TCrcReader final : public TStream {
public:
    TCrcReader(TStream& in, std::uint32_t crc) : FIn(in), FCrc(crc) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::int64_t n = FIn.Read(buffer, count);
        if (n > 0)
            FCrc = Crc32(FCrc, buffer, static_cast<std::size_t>(n));
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        // Only a zero move from the current place is let through, and it answers with the
        // position. A real move would skip or repeat bytes, and the checksum would no longer be
        // that of the record.
        if (offset != 0 || origin != soCurrent)
            throw EStreamError("Stream seek error");
        return FIn.Position();
    }
    std::uint32_t Crc() const { return FCrc; }

private:
    TStream& FIn;
    std::uint32_t FCrc;
};

[[noreturn]] void BrokenCatalogue(const std::string& what)
{
    throw ERunError("the archive's catalogue " + what);
}

}  // namespace

// The caller has already read the magic from `in`. With `each` set, the entries go to it one at a
// time and the returned catalogue holds only the points; it sees them before the checksum at the
// end is compared, so what it does with them must be revocable if this throws. A negative `tailAt`
// leaves out the checks against the tail's place.
TCatalogue ParseCatalogue(TStream& in, std::int32_t count, std::int64_t headerEnd, std::int64_t headerEndByte,
                          std::int64_t entriesEnd, std::int64_t tailAt,
                          const std::function<void(const TCatalogueEntry&)>& each)
{
    // Starts from the magic's checksum because CatalogueBytes counted the magic in, while those
    // bytes were read before this reader existed.
    TCrcReader crc(in, Crc32(0, kCatalogueMagic.data(), kCatalogueMagic.size()));
    TCatalogue catalogue;
    if (ReadInt32(crc) != count)
        BrokenCatalogue("holds another number of entries than the archive");
    if (!each)
        catalogue.Entries.reserve(static_cast<std::size_t>(count));
    std::int64_t next = headerEnd;  // where the next entry may begin, at the earliest
    for (std::int32_t i = 0; i < count; ++i) {
        TCatalogueEntry entry;
        entry.Header = ReadEntryHeader(crc);
        entry.At = ReadInt64(crc);
        entry.Crc = static_cast<std::uint32_t>(ReadInt32(crc));
        if (!PlausibleStoredName(entry.Header.Stored))
            BrokenCatalogue("holds a name that is no file below a folder (entry " + std::to_string(i + 1) + ")");
        // The size is compared with the room left, not added to the offset, so a huge value cannot
        // overflow. With entriesEnd 1000 and At 1200 the room is -200, and even an empty entry is
        // refused.
        if (entry.Header.Size < 0 || entry.At < next ||
            entry.Header.Size > entriesEnd - entry.At)
            BrokenCatalogue("places entry " + std::to_string(i + 1) + " outside the entries or over another");
        // The first byte behind this entry: its fixed fields, its name, the extension its size
        // calls for, then its data. The next entry may begin here or later, which keeps the
        // entries in rising order and apart.
        next = entry.At + kEntryHeaderBase + static_cast<std::int64_t>(entry.Header.Stored.size()) +
               ExtensionBytes(entry.Header.Size) + entry.Header.Size;
        if (next > entriesEnd)
            BrokenCatalogue("places entry " + std::to_string(i + 1) + " outside the entries or over another");
        if (each)
            each(entry);
        else
            catalogue.Entries.push_back(std::move(entry));
    }
    const std::int32_t points = ReadInt32(crc);
    // Allows one point for each 512 KiB of content on top of kMaxListedEntries and one more:
    // entries that end at 10 MiB add 20 + 1. Zero points are refused, since the loop below demands
    // one at the header's end and the check after it reads the last one.
    if (points < 1 || points > kMaxListedEntries + (entriesEnd >> 19) + 1)
        BrokenCatalogue("declares " + std::to_string(points) + " access points");
    // The count is only a claim until the points have been read, so no more than 65536 are
    // reserved ahead; the vector grows by itself past that.
    catalogue.Points.reserve(static_cast<std::size_t>(std::min(points, 1 << 16)));
    for (std::int32_t i = 0; i < points; ++i) {
        TAccessPoint point;
        point.Compressed = ReadInt64(crc);
        point.Content = ReadInt64(crc);
        point.Adler = static_cast<std::uint32_t>(ReadInt32(crc));
        const TAccessPoint before = i == 0 ? TAccessPoint{headerEndByte, headerEnd, 1} : catalogue.Points.back();
        const bool first = i == 0;
        // The first point must lie exactly at the header's end. Its checksum is 1, the Adler-32 of
        // no bytes, because the points' checksums count from there. Each later point must advance
        // in both the file and the content, by no more than the span limits.
        if (first ? point.Compressed != headerEndByte || point.Content != headerEnd || point.Adler != 1
                  : point.Compressed <= before.Compressed || point.Content <= before.Content ||
                        point.Content - before.Content > kMaxSpanContent ||
                        point.Compressed - before.Compressed > kMaxSpanCompressed)
            BrokenCatalogue("has an access point " + std::to_string(i + 1) +
                            " out of order, or a span past its bounds");
        catalogue.Points.push_back(point);
    }
    const TAccessPoint& last = catalogue.Points.back();
    // The last span runs from the last point to the end of the entries and keeps the same limits.
    // It must be empty on both sides or on neither: a point at the content's end has to sit at the
    // tail's start in the file, and the other way round.
    if (last.Content > entriesEnd || entriesEnd - last.Content > kMaxSpanContent ||
        (tailAt >= 0 && (last.Compressed > tailAt || tailAt - last.Compressed > kMaxSpanCompressed ||
                         (last.Content == entriesEnd) != (last.Compressed == tailAt))))
        BrokenCatalogue("has a last span past its bounds");
    // Taken before the stored sum is read, and that sum is read from `in` directly, because it
    // does not cover itself.
    const std::uint32_t sum = crc.Crc();
    if (static_cast<std::uint32_t>(ReadInt32(in)) != sum)
        BrokenCatalogue("does not match its checksum");
    return catalogue;
}

// `entriesStart` is the cut made right behind the header, which becomes the first access point.
// Spacing is measured from the stream's present position, so nothing of the entries may have been
// written yet.
TCatalogueWriter::TCatalogueWriter(TChunkDeflater& out, std::size_t entriesStart) : FOut(out)
{
    FCuts.push_back(entriesStart);
    FLastPoint = FOut.Position();
}

// Goes on behind a catalogue that is kept: its points stay as they are and new cuts are added
// after them. It needs at least one point, as the distance to the next one is measured from the
// last.
TCatalogueWriter::TCatalogueWriter(TChunkDeflater& out, TCatalogue kept) : FOut(out), FCatalogue(std::move(kept))
{
    if (FCatalogue.Points.empty())
        throw ECompressionError("Invalid stream operation");
    FLastPoint = FCatalogue.Points.back().Content;
}

// Only the cut's index is known here; Finish turns it into places in the file once the stream has
// settled.
void TCatalogueWriter::MakePoint()
{
    FCuts.push_back(FOut.Cut());
    FLastPoint = FOut.Position();
}

// The entry before must have received all the bytes its size declared, and nothing may follow a
// copied stream, because the entries behind it are already listed.
void TCatalogueWriter::BeginEntry(const EntryHeader& header)
{
    if (FCopiedFrom)
        throw ECompressionError("Invalid stream operation");
    if (FInEntry && FLeft != 0)
        throw ECompressionError("an entry's data was not written whole");
    // The point comes before the entry's header is written, so a span begins with the header and
    // the recorded At is the first byte behind the point.
    if (FOut.Position() - FLastPoint >= PointSpacing())
        MakePoint();
    FCatalogue.Entries.push_back({.Header = header, .At = FOut.Position(), .Crc = 0});
    WriteEntryHeader(FOut, header);
    FLeft = header.Size;
    FCrc = 0;
    FInEntry = true;
}

// Splits the data where a point falls due. With a spacing of 1000, the last point at 0, the
// position at 900 and 300 bytes left to write, 100 go out first; then due is 0, and as the
// remaining 200 exceed 1000 / 16 = 62, a point is made and they follow it. With too little left of
// the entry, no point is made and the data goes out past the due place.
std::int64_t TCatalogueWriter::Write(const void* buffer, std::int64_t count)
{
    // Tested before anything is written, so a refused call leaves the stream and the counters as
    // they were.
    if (count > FLeft)
        throw ECompressionError("an entry's data is longer than its size");
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        // A point inside a large entry, where more than 64 KiB of it is
        // left: the entries after it start a span soon enough anyway.
        const std::int64_t due = FLastPoint + PointSpacing() - FOut.Position();
        if (due <= 0 && FLeft > std::min<std::int64_t>(64 * 1024, PointSpacing() / 16)) {
            MakePoint();
            continue;
        }
        const std::int64_t n = due > 0 ? std::min(left, due) : left;
        FCrc = Crc32(FCrc, p, static_cast<std::size_t>(n));
        FOut.WriteBuffer(p, n);
        p += n;
        left -= n;
        FLeft -= n;
    }
    if (FInEntry)
        FCatalogue.Entries.back().Crc = FCrc;
    return count;
}

std::int64_t TCatalogueWriter::Read(void*, std::int64_t)
{
    throw ECompressionError("Invalid stream operation");
}

std::int64_t TCatalogueWriter::Seek(std::int64_t offset, TSeekOrigin origin)
{
    return FOut.Seek(offset, origin);
}

// Ends the writing by copying the old compressed stream from old.Points[point] up to the tail,
// without packing it again. `entry` is the first old entry that begins in the copied part; the one
// before it may straddle the point. After this only Finish may follow.
void TCatalogueWriter::GoOnAsCopied(const TCatalogue& old, std::size_t point, std::size_t entry,
                                    const TAppendMark& mark,
                                    const std::function<void(unsigned char*, std::size_t)>& read)
{
    const TAccessPoint& from = old.Points[point];
    if (FInEntry && FLeft > 0) {
        // The entry goes on in the bytes copied: its CRC-32 is the old one.
        const TCatalogueEntry& straddling = old.Entries[entry - 1];
        // What the open entry still lacks must be exactly what the old one has behind the point.
        // If the old data ends at content 5000 and the point lies at 4200, FLeft must be 800;
        // otherwise the copied bytes would not complete this entry.
        if (FLeft != straddling.At + kEntryHeaderBase + static_cast<std::int64_t>(straddling.Header.Stored.size()) +
                         ExtensionBytes(straddling.Header.Size) + straddling.Header.Size - from.Content)
            throw ECompressionError("Invalid stream operation");
        FCatalogue.Entries.back().Crc = straddling.Crc;
        FLeft = 0;
    }
    FInEntry = false;
    // The shift of everything copied: with the output at 4500 and the old point at 4200, each old
    // entry's At grows by 300. It is negative when the new content before the point is shorter.
    const std::int64_t moved = FOut.Position() - from.Content;
    for (std::size_t i = entry; i < old.Entries.size(); ++i) {
        FCatalogue.Entries.push_back(old.Entries[i]);
        FCatalogue.Entries.back().At += moved;
    }
    // A copy right at the last point (nothing written since) starts there:
    // two points at one place are none.
    if (FCuts.empty() || FOut.Position() != FLastPoint)
        FCuts.push_back(FOut.Cut());
    FCopiedFrom = from;
    // The point copied from is left out: its place in the new stream is already held by the last
    // cut or the last kept point, and Finish places the others relative to that.
    FCopiedPoints.assign(old.Points.begin() + static_cast<std::ptrdiff_t>(point) + 1, old.Points.end());
    // The old checksum runs over all the entries, so the part before the point is taken out of it
    // to give the checksum of the copied content alone.
    FOut.AppendCompressed(read, mark.TailAt - from.Compressed, mark.EntriesEnd - from.Content,
                          AdlerOfRest(mark.EntriesAdler, from.Adler, mark.EntriesEnd - from.Content));
}

// Call it once, after the last entry: it appends the new points to the catalogue. `headerEnd` is
// the cut behind the header, whose checksum is taken out of each point's.
TCatalogue TCatalogueWriter::Finish(const TChunkDeflater::TPoint& headerEnd)
{
    if (FInEntry && FLeft != 0)
        throw ECompressionError("an entry's data was not written whole");
    // The places of the cuts are read just below, and they must be final by then.
    FOut.Settle();
    for (const std::size_t cut : FCuts) {
        const TChunkDeflater::TPoint& at = FOut.Point(cut);
        // Points' checksums count from the header's end, so a header rewritten at the same length
        // leaves them right.
        FCatalogue.Points.push_back(
            {.Compressed = at.Compressed,
             .Content = at.Content,
             .Adler = AdlerOfRest(at.Adler, headerEnd.Adler, at.Content - headerEnd.Content)});
    }
    if (FCopiedFrom) {
        // The copied stream's points, moved with it; their checksums count
        // from the new header's end.
        const TAccessPoint start = FCatalogue.Points.back();
        // Each old point keeps its distance from the point copied from. If that one lay at 1800 in
        // the file and 4200 in the content, and now lies at 2000 and 4500, an old point at 2300
        // and 5200 moves to 2500 and 5500. Its checksum joins the new start's with that of the
        // content between the two.
        for (const TAccessPoint& old : FCopiedPoints) {
            const std::int64_t length = old.Content - FCopiedFrom->Content;
            FCatalogue.Points.push_back(
                {.Compressed = start.Compressed + (old.Compressed - FCopiedFrom->Compressed),
                 .Content = start.Content + length,
                 .Adler = Adler32Combine(start.Adler, AdlerOfRest(old.Adler, FCopiedFrom->Adler, length), length)});
        }
    }
    return FCatalogue;
}

std::string ArchiveHeaderBytes(const std::string& verifier, const ArchiveHeader& header)
{
    TBytesStream bytes;
    WriteArchiveHeader(bytes, verifier, header);
    return bytes.Bytes();
}

// The header goes out uncompressed, so ReadAppendable can find it at a fixed place and it can be
// replaced byte for byte. The cut returned marks where the entries start, as TCatalogueWriter and
// FinishAppendable need it.
std::size_t WriteStoredHeader(TChunkDeflater& out, const std::string& verifier, const ArchiveHeader& header)
{
    const std::string bytes = ArchiveHeaderBytes(verifier, header);
    out.WriteStored(bytes.data(), bytes.size());
    return out.Cut();
}

namespace {

// The layout is the magic, a 32-bit count, then eight bytes per key with the lowest first, which
// is how Get64 reads them back.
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

// Writes the tail in the order ReadAppendable expects: facts if there are some, name keys, folder
// keys, catalogue if wanted, then the mark. All entries must have been written before the call.
// `entriesStart` is a function because the start's place may be known only once the stream has
// settled.
void FinishAppendable(TChunkDeflater& out, const std::function<TChunkDeflater::TPoint()>& entriesStart,
                      const std::vector<EntryHeader>& facts, const std::vector<std::uint64_t>& keys,
                      const std::unordered_set<std::uint64_t>& folderKeys, TCatalogueWriter* catalogue)
{
    // Cut before anything of the tail is written: this one point gives the content's end, its
    // checksum and the tail's place in the file.
    const std::size_t entriesEnd = out.Cut();
    // The catalogue needs every point's place in the stream: the stream
    // is written up to the tail before the tail is.
    std::string catalogueBytes;
    if (catalogue) {
        out.Settle();
        catalogueBytes = CatalogueBytes(catalogue->Finish(entriesStart()));
    }
    // Without facts not even an empty record is written; the reader tells the two cases apart by
    // the first tag.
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
    out.WriteBuffer(catalogueBytes.data(), static_cast<std::int64_t>(catalogueBytes.size()));
    // The mark is passed as a function, so its fields are taken from the cuts when Finish asks for
    // them, not now, when they may still be open.
    out.Finish([&] {
        const TChunkDeflater::TPoint& end = out.Point(entriesEnd);
        const TChunkDeflater::TPoint start = entriesStart();
        return MarkBytes({.EntriesEnd = end.Content,
                          .EntriesAdler = AdlerOfRest(end.Adler, start.Adler, end.Content - start.Content),
                          .TailAt = end.Compressed});
    });
}

// Behind the magic come 8, 4 and 8 bytes; ReadAppendable picks them up at the offsets 0, 8 and 12,
// and its closing block has room for exactly kAppendMarkSize bytes.
std::string MarkBytes(const TAppendMark& mark)
{
    TBytesStream bytes;
    bytes.WriteBuffer(kAppendMagic.data(), static_cast<std::int64_t>(kAppendMagic.size()));
    WriteInt64(bytes, mark.EntriesEnd);
    WriteInt32(bytes, static_cast<std::int32_t>(mark.EntriesAdler));
    WriteInt64(bytes, mark.TailAt);
    return bytes.Bytes();
}


// Reads the two ends of the file first, the header and the mark, then the tail the mark points to.
// The entries themselves are not read; only their recorded checksum is tried against the stream's.
// Whatever does not fit the layout gives nullopt instead of an exception, so the caller can take
// another way.
std::optional<TAppendableArchive> ReadAppendable(TStream& file, std::int64_t fileSize)
{
    // Five bytes of stored-block header, the mark, and the four-byte Adler-32 that closes a zlib
    // stream.
    constexpr std::int64_t kClosing = 5 + static_cast<std::int64_t>(kAppendMarkSize) + 4;
    if (fileSize < kStoredHeaderAt + kArchiveHeaderBase + kClosing)
        return std::nullopt;
    try {
        TAppendableArchive archive;
        // The first bytes: the zlib header, then the archive header in a
        // stored block of its own.
        unsigned char start[kStoredHeaderAt];
        // The zlib rules: method 8, the first two bytes as a number divisible by 31 (78 9C is
        // 30876 = 31 * 996), and no preset dictionary. The third byte must be 0, a stored block
        // that is not the last.
        if (!ReadAt(file, 0, start, kStoredHeaderAt) || (start[0] & 0x0F) != 8 || (start[0] << 8 | start[1]) % 31 != 0 ||
            (start[1] & 0x20) != 0 || start[2] != 0)
            return std::nullopt;
        // A stored block gives its length and then the complement. A header of 100 bytes has 64 00
        // followed by 9B FF.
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
        // A total of -1 says that a 64-bit one follows. The long form is refused for a total that
        // fits the short one, so each total has a single form and a single header length.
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
        // The zlib trailer has its highest byte first, unlike the archive's own fields.
        const std::uint32_t adler = std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
        const std::int64_t tailEnd = fileSize - kClosing;
        // Tested before the tail's buffer is sized from it: the tail must begin behind the
        // header's block, end before the closing bytes and stay within kMaxTail.
        if (archive.Mark.TailAt < kStoredHeaderAt + length || archive.Mark.TailAt > tailEnd ||
            archive.Mark.EntriesEnd < length || tailEnd - archive.Mark.TailAt > static_cast<std::int64_t>(kMaxTail))
            return std::nullopt;

        // The tail: the facts, a key per entry, the folders record (not in an
        // earlier version's), and nothing after.
        std::string packed(static_cast<std::size_t>(tailEnd - archive.Mark.TailAt), '\0');
        if (!ReadAt(file, archive.Mark.TailAt, packed.data(), static_cast<std::int64_t>(packed.size())))
            return std::nullopt;
        // Inflated from its own bytes alone, so the tail must not refer back to data before its
        // start; the cut that FinishAppendable makes there is what separates them.
        const std::optional<std::string> tail = InflateBlocks(packed, kMaxTail);
        if (!tail)
            return std::nullopt;
        TBytesStream in(std::move(*tail));
        // One buffer takes the tag of each record in turn, which works only while the magics all
        // have the same length.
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
        // The count must match the header's, and the bytes must be there before the keys are
        // sized: 3 entries need 24 bytes.
        if (tag != kNamesMagic || ReadInt32(in) != archive.Header.Count ||
            in.Bytes().size() - static_cast<std::size_t>(in.Position()) < 8 * static_cast<std::size_t>(archive.Header.Count))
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
                in.Bytes().size() - static_cast<std::size_t>(in.Position()) < 8 * static_cast<std::size_t>(folders))
                return std::nullopt;
            // Set even when the record holds no folders, so an archive without the record stays
            // distinct from one that has no folders.
            archive.FolderKeys.emplace();
            archive.FolderKeys->reserve(static_cast<std::size_t>(folders));
            for (std::int32_t i = 0; i < folders; ++i) {
                unsigned char k[8];
                in.ReadBuffer(k, 8);
                archive.FolderKeys->insert(static_cast<std::uint64_t>(Get64(k)));
            }
        }
        // The catalogue, last (not in an earlier version's).
        if (archive.FolderKeys && !in.AtEnd()) {
            in.ReadBuffer(tag.data(), static_cast<std::int64_t>(tag.size()));
            if (tag != kCatalogueMagic)
                return std::nullopt;
            // The header's end is given twice: as content it is the header's length, in the file
            // it also counts the bytes before the header.
            archive.Catalogue = ParseCatalogue(in, archive.Header.Count, length, kStoredHeaderAt + length,
                                               archive.Mark.EntriesEnd, archive.Mark.TailAt);
        }
        if (!in.AtEnd())
            return std::nullopt;

        // Every part agrees with the checksum of the whole.
        std::uint32_t whole = Adler32Combine(Adler32Of(archive.HeaderBytes), archive.Mark.EntriesAdler,
                                      archive.Mark.EntriesEnd - static_cast<std::int64_t>(length));
        // Adler-32 depends on order, so the parts are joined as they lie in the stream: header,
        // entries, tail, mark. The tail counts as inflated, not as stored in the file.
        whole = Adler32Combine(whole, Adler32Of(in.Bytes()), static_cast<std::int64_t>(in.Bytes().size()));
        whole = Adler32Combine(whole, Adler32Of(markBytes), static_cast<std::int64_t>(markBytes.size()));
        if (whole != adler)
            return std::nullopt;
        // Releases the bytes only now, since the checksum above still needed them.
        archive.Tail = in.Release();
        archive.StreamAdler = adler;
        return archive;
    } catch (const std::exception&) {
        return std::nullopt;  // a field cut short or out of the format's bounds
    }
}

// Finds the last point at or before `target` and unpacks the content from there up to it, so that
// new data can follow at `target`. With points at 100, 900 and 1700 and a target of 1000, it picks
// 900, puts 100 bytes in Between, and sets Points to 2, the number of points up to and including
// the chosen one.
std::optional<TSplice> SpliceAtPoint(TStream& file, const TCatalogue& catalogue, std::int64_t target,
                                     const std::function<void()>& control)
{
    const auto after = std::upper_bound(catalogue.Points.begin(), catalogue.Points.end(), target,
                                        [](std::int64_t t, const TAccessPoint& p) { return t < p.Content; });
    // A target before the first point lies in the header, where no span begins.
    if (after == catalogue.Points.begin())
        return std::nullopt;
    const TAccessPoint& point = *(after - 1);
    TSplice cut{.Compressed = point.Compressed,
                .Content = point.Content,
                .Adler = point.Adler,
                .Between = {},
                .Points = static_cast<std::size_t>(after - catalogue.Points.begin())};
    const std::int64_t want = target - point.Content;
    // Bounds what is unpacked into memory; a target too far behind the last point is refused.
    if (want > kMaxSpanContent)
        return std::nullopt;
    file.Seek(point.Compressed, soBeginning);
    std::optional<std::string> between = InflateFrom(file, want, control);
    if (!between)
        return std::nullopt;
    cut.Between = std::move(*between);
    return cut;
}

std::optional<std::string> PatchedHeader(const TAppendableArchive& archive, const ArchiveHeader& header)
{
    // The verifier is carried over unchanged from behind the magic and its own four-byte length.
    const std::string verifier = archive.HeaderBytes.substr(kArchiveMagic.size() + 4,
                                                            static_cast<std::size_t>(archive.VerifierLength));
    std::string bytes = ArchiveHeaderBytes(verifier, header);
    // The entries follow the header directly, so only one of equal length can take its place. A
    // total that grows past INT32_MAX needs the 64-bit form, eight bytes longer, and gives
    // nullopt.
    if (bytes.size() != archive.HeaderBytes.size())
        return std::nullopt;
    return bytes;
}

}  // namespace zabalko
