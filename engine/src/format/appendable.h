// Appendable archives: how a writer lays out its one zlib stream so that a
// later update can copy the compressed entries as they are, patch the
// header's count and total in place, and go on after them
// (docs/format.md, "Appendable archives"). Nothing here changes a byte of
// the content that a reader relies on.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 3
#error "format/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "codec/checksums.h"
#include "codec/chunk_deflate.h"
#include "format/archive_format.h"
#include "zabalko/stream.h"

namespace zabalko {

// Bytes in memory as a stream: written to the end, read from the start.
class TBytesStream final : public TStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(std::string bytes) : FBytes(std::move(bytes)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    const std::string& Bytes() const { return FBytes; }
    // The bytes, moved out: the stream is empty after.
    std::string Release() { FAt = 0; return std::move(FBytes); }
    bool AtEnd() const { return FAt >= FBytes.size(); }

private:
    std::string FBytes;
    std::size_t FAt = 0;
};

inline constexpr std::string_view kNamesMagic = "ZBKNAMES";
inline constexpr std::string_view kFoldersMagic = "ZBKFOLDS";
inline constexpr std::string_view kCatalogueMagic = "ZBKCATLG";
inline constexpr std::string_view kAppendMagic = "ZBKAPPND";
inline constexpr std::size_t kAppendMarkSize = 28;
// The zlib header and the stored block's own five bytes before the
// archive header's first byte.
inline constexpr std::int64_t kStoredHeaderAt = 7;

// The mark in the stream's last block: where the entries end in the content
// and in the stream, and the Adler-32 of the content from the header's end
// to there.
struct TAppendMark {
    std::int64_t EntriesEnd = 0;
    std::uint32_t EntriesAdler = 1;
    std::int64_t TailAt = 0;
};

// The key of a stored name in the names record: FNV-1a (64 bits) of its
// text, UTF-8, with "/" read as "\".
std::uint64_t NameKey(std::string_view stored, bool utf8);

// The keys of the folders a stored name lies in ("a\\b\\c" lies in "a" and
// "a\\b"), each the NameKey of that folder's name, added to `folders`.
void AddFolderKeys(std::string_view stored, bool utf8, std::unordered_set<std::uint64_t>& folders);
// The name's NameKey, with that of each folder it lies in put in
// `folders`, the outermost first: one reading of the name for both.
std::uint64_t NameKeys(std::string_view stored, bool utf8, std::vector<std::uint64_t>& folders);

// The names of an archive as one tree of folders, by their keys: tells a
// name that clashes with one before it. Holds 8 bytes per name and per
// folder the names lie in.
class TNameTree {
public:
    enum TClash { ncNone, ncSameName, ncFileAndFolder };
    // The name of an entry, a link or (`folder`) a folder, after those
    // before it: ncSameName when one before it has its name (two folders
    // are one); ncFileAndFolder when it is a file or link where a folder of
    // one before it is, or lies in a folder that one before it has as a
    // file or link.
    TClash Add(std::string_view stored, bool utf8, bool folder);

private:
    std::unordered_set<std::uint64_t> FFiles;    // files and links
    std::unordered_set<std::uint64_t> FFolders;  // folders: recorded, and those names lie in
    std::vector<std::uint64_t> FAbove;           // the folders of the name being added
};

// --- The catalogue ----------------------------------------------------------

// An entry as the catalogue keeps it: its header's fields, where that
// header begins in the content, and the CRC-32 of its data.
struct TCatalogueEntry {
    EntryHeader Header;
    std::int64_t At = 0;
    std::uint32_t Crc = 0;
};
// A place where inflating can start: a block boundary on a whole byte of
// the stream that nothing after it refers back across; the content before
// it; the Adler-32 of the content from the archive header's end to it.
struct TAccessPoint {
    std::int64_t Compressed = 0;
    std::int64_t Content = 0;
    std::uint32_t Adler = 1;
};
struct TCatalogue {
    std::vector<TCatalogueEntry> Entries;
    std::vector<TAccessPoint> Points;  // the first where the entries begin
};
// Content between two access points, at most: a writer makes one about
// every MiB; a reader holds a span whole.
inline constexpr std::int64_t kPointSpacing = std::int64_t{1} << 20;
inline constexpr std::int64_t kMaxSpanContent = std::int64_t{4} << 20;
inline constexpr std::int64_t kMaxSpanCompressed = std::int64_t{8} << 20;
// Test seam: the content between access points a writer aims at (0: the
// usual kPointSpacing), so that small archives have many spans.
void SetPointSpacingForTesting(std::int64_t bytes);
// The catalogue record's bytes, its magic and checksum with them.
std::string CatalogueBytes(const TCatalogue& catalogue);

// Writes the entries of an archive and notes them for its catalogue: makes
// an access point before an entry when a MiB of content has passed since
// the last one, and inside an entry's data at each MiB when more than 64
// KiB of it is left, and keeps each entry's place and CRC-32.
class TCatalogueWriter final : public TStream {
public:
    // The entries begin at `out`'s point `entriesStart` (WriteStoredHeader's).
    TCatalogueWriter(TChunkDeflater& out, std::size_t entriesStart);
    // An update's, which goes on after a stream copied as it was: `kept`
    // are the entries and points of what was copied, the last point at
    // least as far as the last entry's start.
    TCatalogueWriter(TChunkDeflater& out, TCatalogue kept);
    // The next entry's header, written; its data follows through Write.
    void BeginEntry(const EntryHeader& header);
    // The entry's data: exactly its size in all, before the next BeginEntry
    // or Finish.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;  // throws
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // The rest of the entries as they stand in `old`'s stream from its
    // access point `point` on, inside the entry being written (whose data
    // has been written up to that point) or before the next one: a cut, then
    // the stream's bytes from there to its tail, which `read` gives (see
    // TChunkDeflater::AppendCompressed), and the entries and points after
    // it, moved. `entry` is the first of `old`'s entries that begins at or
    // after the point; `mark` is `old`'s. No entry may follow.
    void GoOnAsCopied(const TCatalogue& old, std::size_t point, std::size_t entry, const TAppendMark& mark,
                      const std::function<void(unsigned char*, std::size_t)>& read);
    // After the last entry: writes what is in flight, so that every point
    // is known, and gives the catalogue, whose Adler-32s count from
    // `headerEnd` (the content and Adler-32 of the archive header's end).
    TCatalogue Finish(const TChunkDeflater::TPoint& headerEnd);

private:
    void MakePoint();
    TChunkDeflater& FOut;
    TCatalogue FCatalogue;
    std::vector<std::size_t> FCuts;  // the deflater's cuts of the points made here
    std::int64_t FLastPoint = 0;     // the content where the last point is
    std::int64_t FLeft = 0;          // of the current entry's data
    std::uint32_t FCrc = 0;
    bool FInEntry = false;
    // After GoOnAsCopied: the old stream's point where the copy began, and
    // its points after it.
    std::optional<TAccessPoint> FCopiedFrom;
    std::vector<TAccessPoint> FCopiedPoints;
};

// The archive header's bytes, as WriteArchiveHeader writes them.
std::string ArchiveHeaderBytes(const std::string& verifier, const ArchiveHeader& header);

// Writes the archive header as stored blocks of their own. Gives the point
// after it, where the entries begin.
std::size_t WriteStoredHeader(TChunkDeflater& out, const std::string& verifier, const ArchiveHeader& header);

// Ends an appendable archive after its last entry: a cut, the record of
// folders and links (when any), the names record, the folders record (the
// keys of the folders the entries lie in), and the mark in the last block.
// `entriesStart` is where the entries began.
// `catalogue`, when given, writes the catalogue last in the tail.
void FinishAppendable(TChunkDeflater& out, const std::function<TChunkDeflater::TPoint()>& entriesStart,
                      const std::vector<EntryHeader>& facts, const std::vector<std::uint64_t>& keys,
                      const std::unordered_set<std::uint64_t>& folderKeys, TCatalogueWriter* catalogue = nullptr);

// What an update needs of an appendable archive, read from its first and
// last bytes and its tail alone.
struct TAppendableArchive {
    std::string HeaderBytes;  // the archive header as stored
    ArchiveHeader Header;
    std::int64_t VerifierLength = 0;
    TAppendMark Mark;
    std::vector<EntryHeader> Facts;
    std::vector<std::uint64_t> Keys;
    // The folders record's keys; nothing in an archive of an earlier
    // version, which has none.
    std::optional<std::unordered_set<std::uint64_t>> FolderKeys;
    // The catalogue, which an archive of an earlier version has not; when
    // there, it passed its checksum and its rules (ParseCatalogue).
    std::optional<TCatalogue> Catalogue;
    // The tail's content, inflated, and the stream's Adler-32.
    std::string Tail;
    std::uint32_t StreamAdler = 1;
};
// Nothing when `file` (of `fileSize` bytes) is not laid out as an
// appendable archive, or its parts do not agree with each other and with
// the stream's checksum: such an archive is changed the long way, where
// the one reader judges it.
std::optional<TAppendableArchive> ReadAppendable(TStream& file, std::int64_t fileSize);

// Reads a catalogue record whose magic has been read: its checksum, its
// count equal to `count`, its entries' names and sizes by the rules of an
// entry's, each entry after the one before it and before the entries' end
// `entriesEnd`, the points rising, the first at the entries' start
// (`headerEnd` in the content, `headerEndByte` in the stream) and the last
// before the tail (`tailAt`; -1: not known), no span past the spans'
// bounds. Throws ERunError, naming what breaks the rules. With `each`, the
// entries go to it, one at a time, and are not kept.
TCatalogue ParseCatalogue(TStream& in, std::int32_t count, std::int64_t headerEnd, std::int64_t headerEndByte,
                          std::int64_t entriesEnd, std::int64_t tailAt,
                          const std::function<void(const TCatalogueEntry&)>& each = {});

// The stream's bytes of `header` written over the stored header of an
// appendable archive: the same length, or nothing.
std::optional<std::string> PatchedHeader(const TAppendableArchive& archive, const ArchiveHeader& header);

// Where an archive with a catalogue is cut before the content position
// `target` (at or after the entries' start): the last access point at or
// before it, the stream's bytes and the content before it, the Adler-32 of
// the content from the header's end to there, and the content from there
// to `target`, inflated from the point. `control` runs before each piece
// of input. Nothing when the stream does not inflate from the point to
// `target`.
struct TSplice {
    std::int64_t Compressed = 0;
    std::int64_t Content = 0;
    std::uint32_t Adler = 1;
    std::string Between;
    std::size_t Points = 0;  // the catalogue's points up to it, itself among them
};
std::optional<TSplice> SpliceAtPoint(TStream& file, const TCatalogue& catalogue, std::int64_t target,
                                     const std::function<void()>& control);

// The mark's bytes, as the last block holds them.
std::string MarkBytes(const TAppendMark& mark);


}  // namespace zabalko
