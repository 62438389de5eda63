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
    bool AtEnd() const { return FAt >= FBytes.size(); }

private:
    std::string FBytes;
    std::size_t FAt = 0;
};

inline constexpr std::string_view kNamesMagic = "ZBKNAMES";
inline constexpr std::string_view kFoldersMagic = "ZBKFOLDS";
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

// The archive header's bytes, as WriteArchiveHeader writes them.
std::string ArchiveHeaderBytes(const std::string& verifier, const ArchiveHeader& header);

// Writes the archive header as stored blocks of their own. Gives the point
// after it, where the entries begin.
std::size_t WriteStoredHeader(TChunkDeflater& out, const std::string& verifier, const ArchiveHeader& header);

// Ends an appendable archive after its last entry: a cut, the record of
// folders and links (when any), the names record, the folders record (the
// keys of the folders the entries lie in), and the mark in the last block.
// `entriesStart` is where the entries began.
void FinishAppendable(TChunkDeflater& out, const std::function<TChunkDeflater::TPoint()>& entriesStart,
                      const std::vector<EntryHeader>& facts, const std::vector<std::uint64_t>& keys,
                      const std::unordered_set<std::uint64_t>& folderKeys);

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
};
// Nothing when `file` (of `fileSize` bytes) is not laid out as an
// appendable archive, or its parts do not agree with each other and with
// the stream's checksum: such an archive is changed the long way, where
// the one reader judges it.
std::optional<TAppendableArchive> ReadAppendable(TStream& file, std::int64_t fileSize);

// The stream's bytes of `header` written over the stored header of an
// appendable archive: the same length, or nothing.
std::optional<std::string> PatchedHeader(const TAppendableArchive& archive, const ArchiveHeader& header);

// Where an appendable archive's stream may be cut before the content
// position `target` (at or after the header's end): the last block
// boundary on a whole byte at or before it, with the stream's bytes and the
// content before it, the Adler-32 of the content from the header's end to
// there, up to 32 KiB of that content's end (what the stream after the cut
// may refer back into), and the content from there to `target`. `control`
// runs before each piece of input. Nothing when the stream is not whole up
// to `target`.
struct TSplice {
    std::int64_t Compressed = 0;
    std::int64_t Content = 0;
    std::uint32_t Adler = 1;
    std::vector<unsigned char> Dictionary;
    std::string Between;
};
std::optional<TSplice> FindSplice(TStream& file, std::int64_t headerLength, std::int64_t target,
                                  const std::function<void()>& control);

// The Adler-32 of the bytes after a prefix, from that of the whole and that
// of the prefix (the inverse of adler32_combine).
std::uint32_t AdlerOfRest(std::uint32_t whole, std::uint32_t prefix, std::int64_t restLength);

}  // namespace zabalko
