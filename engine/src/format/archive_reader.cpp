#include "format/archive_reader.h"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "codec/zlib_result.h"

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
                                 TCustomZlibStream::TNotifyEvent progress)
{
    FFile = std::move(file);
    FFileSize = fileSize;
    FIndex = -1;
    FEntryEnd = 0;
    FFactsProbed = false;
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
    FStream = std::make_unique<TDecompressionStream>(FOpened ? static_cast<TStream&>(*FOpened) : archive);
    FStream->SetOnProgress(std::move(progress));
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
    FEntryEnd = FStream->Position();
    return HeaderCheck::Ok;
}

bool TArchiveReader::Next()
{
    const std::int64_t at = FStream->Position();
    if (at < FEntryEnd)
        FStream->Seek(FEntryEnd - at, soCurrent);
    if (FIndex + 1 >= FHeader.Count)
        return false;
    ++FIndex;
    FEntry = ReadEntryHeader(*FStream);
    if (FEntry.Size < 0)
        throw ERunError("entry " + std::to_string(FIndex + 1) + " declares a negative size");
    if (!PlausibleStoredName(FEntry.Stored))
        throw ERunError("entry " + std::to_string(FIndex + 1) +
                        " has a name that is no file below a folder (a '..' part, a NUL or no file name)");
    FEntryEnd = FStream->Position() + FEntry.Size;
    CheckName(false);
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
    const std::int64_t at = FStream->Position();
    if (at < FEntryEnd)
        FStream->Seek(FEntryEnd - at, soCurrent);
    if (!FFactsProbed) {
        // Whatever follows the entries without the magic is skipped, as
        // readers always did.
        FFactsProbed = true;
        std::string magic(kFactsMagic.size(), '\0');
        if (FStream->ReadUpTo(magic.data(), static_cast<std::int64_t>(magic.size())) ==
                static_cast<std::int64_t>(magic.size()) &&
            magic == kFactsMagic) {
            FFacts = ReadInt32(*FStream);
            if (FFacts < 0 || FFacts > kMaxListedEntries - FHeader.Count)
                throw ERunError("the record of folders and links declares " + std::to_string(FFacts) +
                                " of them, fewer than none or past the entries' limit");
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
    // The last entry's content is there whole, whatever the job took of it,
    // and the facts after it are as the record's rules say.
    while (Next()) {
    }
    while (NextFact()) {
    }
    // After the last entry the content may go on (readers skip it); the
    // stream must then end, its checksum match, and the file end with it.
    FStream->ReadToEnd();
    if (FStream->InputFollows())
        throw ERunError("data follows the end of the compressed stream");
    if (FOpened)
        FOpened->Finish();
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
