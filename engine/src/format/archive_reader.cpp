#include "format/archive_reader.h"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "codec/zlib_result.h"
#include "platform/platform.h"

namespace zabalko {

// The first bytes of the archive, read once to tell what it is, then given
// again to whatever reads it: the archive is read from its start to its
// end once, with no seek, so that a pipe reads as a file does.
class TArchiveReader::TReplayStream final : public TStream {
public:
    TReplayStream(TStream& source, std::string head) : FSource(source), FHead(std::move(head)) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        // A read fills the buffer as a read of the file itself would.
        std::size_t n = 0;
        if (FAt < FHead.size()) {
            n = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), FHead.size() - FAt);
            std::memcpy(buffer, FHead.data() + FAt, n);
            FAt += n;
        }
        std::int64_t got = static_cast<std::int64_t>(n);
        if (got < count) {
            const std::int64_t more = FSource.Read(static_cast<char*>(buffer) + n, count - got);
            if (more < 0 && got == 0)
                return more;
            got += std::max<std::int64_t>(more, 0);
        }
        FPosition += got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError("the archive is read only"); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        if (offset != 0 || origin != soCurrent)
            throw EStreamError("Stream seek error");
        return FPosition;
    }

private:
    TStream& FSource;
    std::string FHead;
    std::size_t FAt = 0;
    std::int64_t FPosition = 0;
};

TArchiveReader::TArchiveReader() = default;

TArchiveReader::~TArchiveReader()
{
    Close();
}

void TArchiveReader::Close()
{
    FStream.reset();
    FOpened.reset();
    FReplay.reset();
    FFile.reset();
}

HeaderCheck TArchiveReader::Open(std::unique_ptr<TStream> file, std::int64_t fileSize, const std::string& password,
                                 TContentStream::TNotify progress)
{
    FLayout.reset();
    FSpans = nullptr;
    FSkipped = FJumped = false;
    FEntriesEnd = -1;
    FDataStart = 0;
    FCrc = 0;
    FPassed = true;
    FMetBytes = 0;
    FMetCrc = 0;
    FFile = std::move(file);
    FFileSize = fileSize;
    FIndex = -1;
    FEntryEnd = 0;
    FFactsProbed = false;
    FProbed.clear();
    FFacts = FFactsRead = 0;
    FFactBytes = 0;
    FKind = akUnknown;
    // An encrypted archive is told by its first bytes; its frames are
    // opened under the inflater, and only what passed its tag is inflated.
    // A file that starts as no zlib stream does is not an archive at all.
    // A stream of unknown size (a pipe) that ends within the first bytes
    // has the size it showed: every check of a size is then a file's.
    HeaderCheck gate = HeaderCheck::Ok;
    std::string head(TSealedHeader::kSize, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const std::int64_t n = FFile->Read(head.data() + got, static_cast<std::int64_t>(head.size() - got));
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    if (fileSize < 0 && got < TSealedHeader::kSize)
        fileSize = static_cast<std::int64_t>(got);
    FFileSize = fileSize;
    const bool known = fileSize >= 0;
    FReplay = std::make_unique<TReplayStream>(*FFile, head);
    TStream& archive = *FReplay;
    if (head.starts_with(kSealedMagic) && (!known || fileSize >= static_cast<std::int64_t>(TSealedHeader::kSize))) {
        FKind = akEncrypted;
        std::string magic(kSealedMagic.size(), '\0');
        archive.ReadBuffer(magic.data(), static_cast<std::int64_t>(magic.size()));
        const TSealedHeader header = ReadSealedHeader(archive);
        TSealedKey key;
        if (password.empty() || !key.Derive(password, header) ||
            sodium_memcmp(key.Check(), header.Check.data(), header.Check.size()) != 0)
            gate = HeaderCheck::BadPassword;
        else
            FOpened = std::make_unique<TOpeningStream>(archive, header, key);
    } else if (got >= 2 &&
               !PlausibleZlibHeader(static_cast<unsigned char>(head[0]), static_cast<unsigned char>(head[1]))) {
        gate = HeaderCheck::InvalidArchive;
    }
    // A file whose tail holds a catalogue is read span by span from its
    // access points; anything else from its first byte to its last.
    if (gate == HeaderCheck::Ok && !FOpened && known) {
        if (auto* opened = dynamic_cast<platform::TFileStream*>(FFile.get())) {
            std::optional<TAppendableArchive> layout = ReadAppendable(*FFile, fileSize);
            FFile->Seek(static_cast<std::int64_t>(got), soBeginning);
            if (layout && layout->Catalogue) {
                FLayout = std::move(layout);
                const std::vector<TAccessPoint>& points = FLayout->Catalogue->Points;
                std::vector<TSpanContent::TSpan> spans;
                spans.reserve(points.size() + 1);
                spans.push_back({.Compressed = 2, .End = points[0].Compressed, .Length = points[0].Content});
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const bool last = i + 1 == points.size();
                    spans.push_back({.Compressed = points[i].Compressed,
                                     .End = last ? FLayout->Mark.TailAt : points[i + 1].Compressed,
                                     .Length = (last ? FLayout->Mark.EntriesEnd : points[i + 1].Content) -
                                               points[i].Content});
                }
                // What the tail held, and the mark, are the content after
                // the spans.
                std::string closing = std::move(FLayout->Tail);
                closing += MarkBytes(FLayout->Mark);
                auto content = std::make_unique<TSpanContent>(opened->Fd(), std::move(spans), std::move(closing),
                                                              FLayout->StreamAdler, FThreads);
                FSpans = content.get();
                FStream = std::move(content);
            }
        }
    }
    if (!FStream)
        FStream = std::make_unique<TInflatedContent>(FOpened ? static_cast<TStream&>(*FOpened) : archive);
    FStream->SetOnProgress(std::move(progress));
    FStream->SetTap([this](std::int64_t at, const unsigned char* data, std::size_t len) { Tap(at, data, len); });
    if (gate != HeaderCheck::Ok)
        return gate;

    // The content's magic: of a file past its 14 bytes, or of a stream that
    // went on past the first bytes.
    const HeaderCheck check =
        ReadArchiveHeader(*FStream, known ? fileSize : INT64_MAX, password, FHeader, &FProtected);
    if (FKind == akUnknown && check != HeaderCheck::InvalidArchive)
        FKind = FProtected ? akVerifier : akClassic;
    if (check != HeaderCheck::Ok)
        return check;
    if (FHeader.Count < 0)
        throw ERunError("the archive declares a negative number of entries");
    if (FHeader.Total < 0)
        throw ERunError("the archive declares a negative total size");
    if (FHeader.Count > kMaxListedEntries)
        throw std::length_error("the archive has more entries than this program reads (" +
                                std::to_string(kMaxListedEntries) + ")");
    FEntryEnd = FHeaderEnd = FStream->Position();
    return HeaderCheck::Ok;
}

const std::vector<EntryHeader>& TArchiveReader::CataloguedFacts() const
{
    std::int64_t bytes = 0;
    for (const EntryHeader& fact : FLayout->Facts)
        bytes += static_cast<std::int64_t>(fact.Stored.size() + fact.Link.size());
    if (bytes > kMaxListedNameBytes)
        throw std::length_error("the archive's folders and links have more names than this program reads (" +
                                std::to_string(kMaxListedNameBytes) + " bytes)");
    return FLayout->Facts;
}

void TArchiveReader::SkipEntry()
{
    // Its data is never read: the tap takes nothing of it.
    FPassed = true;
    ++FIndex;
    FSkipped = FJumped = true;
}

void TArchiveReader::MoveTo(std::int64_t at)
{
    FPassed = true;
    const std::int64_t now = FStream->Position();
    const std::size_t span = FSpans->SpanOf(at);
    // Within the span being read, or the next, reading on costs no more
    // than starting again.
    if (at < now || span > FSpans->SpanOf(now) + 1)
        FSpans->JumpTo(span);
    FStream->Seek(at - FStream->Position(), soCurrent);
    FEntryEnd = at;
}

void TArchiveReader::SeekNext()
{
    FSkipped = false;
    MoveTo(FLayout->Catalogue->Entries[static_cast<std::size_t>(FIndex + 1)].At);
}

void TArchiveReader::SeekFacts()
{
    FSkipped = false;
    FIndex = FHeader.Count - 1;
    MoveTo(FLayout->Mark.EntriesEnd);
}

void TArchiveReader::Tap(std::int64_t at, const unsigned char* data, std::size_t len)
{
    if (FPassed)
        return;
    const std::int64_t from = std::max(at, FDataStart);
    const std::int64_t to = std::min(at + static_cast<std::int64_t>(len), FEntryEnd);
    if (from < to)
        FCrc = Crc32(FCrc, data + (from - at), static_cast<std::size_t>(to - from));
    if (to == FEntryEnd)
        EntryPassed();
}

void TArchiveReader::EntryPassed()
{
    FPassed = true;
    if (FLayout) {
        if (FLayout->Catalogue->Entries[static_cast<std::size_t>(FIndex)].Crc != FCrc)
            throw ERunError("the data of entry " + std::to_string(FIndex + 1) +
                            " does not match its checksum in the archive's catalogue");
        return;
    }
    unsigned char crc[4] = {static_cast<unsigned char>(FCrc), static_cast<unsigned char>(FCrc >> 8),
                            static_cast<unsigned char>(FCrc >> 16), static_cast<unsigned char>(FCrc >> 24)};
    FMetCrc = Crc32(FMetCrc, crc, 4);
    FMetBytes += 4;
}

bool TArchiveReader::Next()
{
    if (FSkipped && FIndex + 1 < FHeader.Count)
        SeekNext();
    const std::int64_t at = FStream->Position();
    if (at < FEntryEnd)
        FStream->Seek(FEntryEnd - at, soCurrent);
    if (FIndex + 1 >= FHeader.Count) {
        if (FEntriesEnd < 0 && !FSkipped)
            FEntriesEnd = FEntryEnd;
        return false;
    }
    ++FIndex;
    const std::int64_t start = FStream->Position();
    FEntry = ReadEntryHeader(*FStream);
    if (FEntry.Size < 0)
        throw ERunError("entry " + std::to_string(FIndex + 1) + " declares a negative size");
    if (!PlausibleStoredName(FEntry.Stored))
        throw ERunError("entry " + std::to_string(FIndex + 1) +
                        " has a name that is no file below a folder (a '..' part, a NUL or no file name)");
    FDataStart = FStream->Position();
    FEntryEnd = FDataStart + FEntry.Size;
    CheckName(false);
    if (!FLayout) {
        // The entry as a catalogue at the end may hold it: its header's
        // bytes, its place and (once its data has passed) its CRC-32.
        TBytesStream record;
        WriteEntryHeader(record, FEntry);
        WriteInt64(record, start);
        FMetCrc = Crc32(FMetCrc, record.Bytes().data(), record.Bytes().size());
        FMetBytes += static_cast<std::int64_t>(record.Bytes().size());
    } else {
        const TCatalogueEntry& listed = FLayout->Catalogue->Entries[static_cast<std::size_t>(FIndex)];
        if (listed.At != start || listed.Header.Stored != FEntry.Stored || listed.Header.Utf8 != FEntry.Utf8 ||
            listed.Header.Attr != FEntry.Attr || listed.Header.Size != FEntry.Size ||
            std::memcmp(&listed.Header.Time, &FEntry.Time, sizeof FEntry.Time) != 0)
            throw ERunError("entry " + std::to_string(FIndex + 1) + " is not what the archive's catalogue says");
    }
    FCrc = 0;
    FPassed = false;
    if (FEntry.Size == 0)
        EntryPassed();
    return true;
}

void TArchiveReader::CheckName(bool folder)
{
    if (FNames && FNames->Add(FEntry.Stored, FEntry.Utf8, folder) == TNameTree::ncFileAndFolder)
        throw ERunError("entry " + std::to_string(FIndex + 1) +
                        " makes a file or link where another entry has a folder, or a folder where it has a file "
                        "or link: the archive cannot be unpacked whole");
}

bool TArchiveReader::NextFact()
{
    if (FSkipped)
        SeekFacts();
    const std::int64_t at = FStream->Position();
    if (at < FEntryEnd)
        FStream->Seek(FEntryEnd - at, soCurrent);
    if (!FFactsProbed) {
        // Whatever follows the entries without the magic is skipped, as
        // readers always did.
        FFactsProbed = true;
        if (FEntriesEnd < 0)
            FEntriesEnd = FEntryEnd;
        std::string magic(kFactsMagic.size(), '\0');
        const std::int64_t got = FStream->ReadUpTo(magic.data(), static_cast<std::int64_t>(magic.size()));
        if (got == static_cast<std::int64_t>(magic.size()) && magic == kFactsMagic) {
            FFacts = ReadInt32(*FStream);
            if (FFacts < 0 || FFacts > kMaxListedEntries - FHeader.Count)
                throw ERunError("the record of folders and links declares " + std::to_string(FFacts) +
                                " of them, fewer than none or past the entries' limit");
        } else {
            // What follows the entries when no facts do: maybe the tail.
            FProbed.assign(magic.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        }
        FEntryEnd = FStream->Position();
    }
    if (FFactsRead >= FFacts)
        return false;
    ++FFactsRead;
    ++FIndex;
    FEntry = ReadFact(*FStream);
    if (!PlausibleStoredName(FEntry.Stored))
        throw ERunError("entry " + std::to_string(FIndex + 1) +
                        " has a name that is no file below a folder (a '..' part, a NUL or no file name)");
    CheckName(FEntry.Kind == ekFolder);
    FFactBytes += static_cast<std::int64_t>(FEntry.Stored.size() + FEntry.Link.size());
    if (FFactBytes > kMaxListedNameBytes)
        throw std::length_error("the archive's folders and links have more names than this program reads (" +
                                std::to_string(kMaxListedNameBytes) + " bytes)");
    FEntryEnd = FStream->Position();
    return true;
}

void TArchiveReader::Finish()
{
    // A reading of chosen entries through the catalogue checked each of
    // them; it reads nothing more.
    if (FJumped || FSkipped)
        return;
    // The last entry's content is there whole, whatever the job took of it,
    // and the facts after it are as the record's rules say.
    while (Next()) {
    }
    while (NextFact()) {
    }
    // Read through a catalogue, every entry was checked against it as it
    // came, and the tail when it was read at the start.
    if (!FLayout)
        ReadTail();
    // After the last entry the content may go on (readers skip it); the
    // stream must then end, its checksum match, and the file end with it.
    FStream->ReadToEnd();
    if (FStream->InputFollows())
        throw ERunError("data follows the end of the compressed stream");
    if (FOpened)
        FOpened->Finish();
}

void TArchiveReader::ReadTail()
{
    // What follows the facts is skipped unless it is an appendable
    // archive's tail; its catalogue then holds to its rules, and says what
    // the entries read were.
    std::string magic(kNamesMagic.size(), '\0');
    const auto next = [&] {
        return FStream->ReadUpTo(magic.data(), static_cast<std::int64_t>(magic.size())) ==
               static_cast<std::int64_t>(magic.size());
    };
    // The place after the entries was looked at for facts: without them,
    // its first bytes were read then.
    if (FFacts == 0 ? FProbed != kNamesMagic : !next() || magic != kNamesMagic)
        return;
    // Records of keys of another count than a writer of this program
    // writes are no tail of ours: the rest is skipped.
    const auto skipKeys = [&](bool names) {
        const std::int32_t keys = ReadInt32(*FStream);
        if (keys < 0 || (names && keys != FHeader.Count))
            return false;
        FStream->Seek(std::int64_t{8} * keys, soCurrent);
        return true;
    };
    if (!skipKeys(true) || !next())
        return;
    if (magic == kFoldersMagic && (!skipKeys(false) || !next()))
        return;
    if (magic != kCatalogueMagic)
        return;
    std::uint32_t listedCrc = 0;
    std::int64_t listedBytes = 0;
    ParseCatalogue(*FStream, FHeader.Count, FHeaderEnd, kStoredHeaderAt + FHeaderEnd, FEntriesEnd,
                   -1, [&](const TCatalogueEntry& entry) {
                       TBytesStream record;
                       WriteEntryHeader(record, entry.Header);
                       WriteInt64(record, entry.At);
                       WriteInt32(record, static_cast<std::int32_t>(entry.Crc));
                       listedCrc = Crc32(listedCrc, record.Bytes().data(), record.Bytes().size());
                       listedBytes += static_cast<std::int64_t>(record.Bytes().size());
                   });
    if (listedCrc != FMetCrc || listedBytes != FMetBytes)
        throw ERunError("the archive's catalogue is not what its entries are");
}

std::string TArchiveReader::Where(const std::string& name) const
{
    const std::int64_t at = Offset();
    if (at < 0)
        return {};
    // The plain stream's positions are not the file's: in an encrypted
    // archive the frame is.
    std::string where = FOpened && FOpened->FrameStart() >= 0
                            ? " (in frame " + std::to_string(FOpened->Frame()) + " of the encrypted archive, at byte "
                            : std::string(" (near byte ");
    where += std::to_string(at);
    where += " of the archive file";
    if (!name.empty())
        where += ", in " + name;
    where += ")";
    return where;
}

std::int64_t TArchiveReader::Offset() const
{
    if (FOpened && FOpened->FrameStart() >= 0)
        return FOpened->FrameStart();
    return FStream ? FStream->InputPosition() : -1;
}

bool StartsAsArchive(TStream& file)
{
    try {
        std::string head(kSealedMagic.size(), '\0');
        if (file.Read(head.data(), static_cast<std::int64_t>(head.size())) == static_cast<std::int64_t>(head.size()) &&
            head == kSealedMagic)
            return true;
        file.Seek(0, soBeginning);
        TDecompressionStream content(file);
        std::string magic(kArchiveMagic.size(), '\0');
        return content.Read(magic.data(), static_cast<std::int64_t>(magic.size())) ==
                   static_cast<std::int64_t>(magic.size()) &&
               magic == kArchiveMagic;
    } catch (const std::exception&) {
        return false;  // no zlib stream, or one cut before the magic
    }
}

bool PlausibleStoredName(std::string_view stored)
{
    // One pass over the bytes: every entry of an archive comes through here.
    std::size_t part = 0;  // where the current part begins
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '\0')
            return false;
        if (c == '\\' || c == '/') {
            if (i - part == 2 && stored[part] == '.' && stored[part + 1] == '.')
                return false;
            part = i + 1;
        }
    }
    const std::string_view last = stored.substr(part);
    return !last.empty() && last != "." && last != "..";
}

}  // namespace zabalko
