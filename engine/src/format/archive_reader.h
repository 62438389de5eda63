// The one reader of archives: every job that reads one (listing, test,
// unpack, the content into a host's stream, the count of the chosen bytes)
// goes through it, so that the same bytes get the same verdict whatever
// reads them. It owns the archive file, the encrypted layer, the inflater
// and every check of the layout:
//
//   Open      the first bytes (encrypted or a zlib stream), the password,
//             the archive header, the entry count and the total;
//   Next      the next entry's header, its name and size, after the unread
//             rest of the entry before it is read past;
//   Content   the entry's bytes, read by the caller, at most its size;
//   Finish    after the last entry: the rest of the content (which readers
//             skip), the stream's end and checksum, nothing after it, the
//             encrypted layer's final frame.
//
// Damage is thrown as ERunError, a limit of this program as
// std::length_error, a file's failure as the stream's own error.
// docs/format.md keeps the table of what it refuses and why.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 3
#error "format/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codec/content_stream.h"
#include "codec/sealed_stream.h"
#include "format/appendable.h"
#include "format/archive_format.h"
#include "zabalko/zlib_stream.h"

namespace zabalko {

class TArchiveReader {
public:
    TArchiveReader();
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    // Takes the open archive `file` of `fileSize` bytes (-1: not known, as
    // of a pipe) and reads up to the first entry, reading it from where it
    // is to its end once, with no seek. `progress` is the inflater's notification (every input
    // buffer). InvalidArchive: no zlib stream starts so, or the magic is
    // not there; BadPassword: the archive's verifier or key does not pass
    // `password`. Throws for damage (a negative count or total) and for
    // more entries than this program reads.
    HeaderCheck Open(std::unique_ptr<TStream> file, std::int64_t fileSize, const std::string& password,
                     TContentStream::TNotify progress);
    // Before Open: how many threads inflate a file's spans ahead of the
    // reading (0 or 1: it inflates them itself).
    void SetThreads(int threads) { FThreads = threads; }

    const ArchiveHeader& Header() const { return FHeader; }
    // The archive is encrypted, or carries a password verifier: a password
    // was needed to read it.
    bool Sealed() const { return static_cast<bool>(FOpened); }
    bool Protected() const { return FProtected; }
    // What Open found the archive to be, even when its password did not
    // pass: encrypted, with a verifier, classic; unknown before.
    TArchiveKind Kind() const { return FKind; }
    std::int64_t FileSize() const { return FFileSize; }

    // From here on, Next and NextFact throw for a name that makes a file (or
    // link) where another name's folder is, or below a file or link: such
    // an archive cannot be unpacked whole, and the jobs that make a tree
    // (the test and the unpack) say so alike. Two files of one name are
    // whole (the later one takes the place of the earlier).
    void CheckNames() { FNames.emplace(); }
    // Reads the next entry's header: false after the N-th entry. The rest
    // of the entry before it that the caller left unread is read past.
    // Throws for a negative size, and for a name that cannot be a file
    // below a folder (a ".." part, a NUL, no file name).
    bool Next();
    // An entry follows the current one.
    bool HasNext() const { return FIndex + 1 < FHeader.Count; }
    const EntryHeader& Entry() const { return FEntry; }
    // The entry's place in the archive (0 for the first).
    std::int32_t Index() const { return FIndex; }
    // The entry's bytes: the caller reads at most Entry().Size of them.
    // With a catalogue, the last of them is given only after they all
    // matched its checksum there.
    TContentStream& Content() { return *FStream; }
    // The archive's catalogue, when Open read it from the file's tail and
    // reads the content through it; null otherwise.
    const TCatalogue* Catalogue() const { return FLayout ? &*FLayout->Catalogue : nullptr; }
    // With a catalogue: the facts of the tail, as NextFact would read them
    // (a listing's, from the tail alone). Throws for more of their names
    // than this program holds.
    const std::vector<EntryHeader>& CataloguedFacts() const;
    // With a catalogue: the next entry is not read. The next Next or
    // NextFact reads from the access point before what it reads, when that
    // lies past the span after the one being read. From then on the reading
    // is of chosen entries, each checked against the catalogue: Finish
    // reads no further.
    void SkipEntry();

    // After Next returned false: reads the next fact of the record of
    // folders and links that may follow the entries into Entry() (Kind a
    // folder or a link, Index going on after the entries); false after the
    // last, or when the archive has no record. Throws for damage, and for
    // more facts or more of their names than this program holds.
    bool NextFact();

    // After Next returned false: reads what facts are left, the stream to
    // its end, and checks it (see above). Throws for damage.
    void Finish();

    // Where the reader is, for a failure's text: " (near byte B of the
    // archive file, in NAME)", or the encrypted frame; `name` is the entry
    // as the caller shows it (may be empty).
    std::string Where(const std::string& name) const;
    // The byte of the archive file that Where speaks of; -1 before any.
    std::int64_t Offset() const;

    // Releases the inflater, then the file.
    void Close();

private:
    class TReplayStream;
    void CheckName(bool folder);
    // The bytes of the content as they pass: the current entry's CRC-32.
    void Tap(std::int64_t at, const unsigned char* data, std::size_t len);
    // The entry's data has passed whole: its CRC-32 against the catalogue's.
    void EntryPassed();
    // After the facts, when no catalogue was read at the start: the tail of
    // an appendable archive, its catalogue checked against the entries read.
    void ReadTail();
    // Moves the reading forward to the content position `at`, and to the
    // next entry's or the facts' after skipped entries.
    void MoveTo(std::int64_t at);
    void SeekNext();
    void SeekFacts();
    std::unique_ptr<TStream> FFile;
    std::unique_ptr<TReplayStream> FReplay;  // FFile with its first bytes given again
    std::unique_ptr<TOpeningStream> FOpened;
    std::optional<TNameTree> FNames;  // with CheckNames
    std::unique_ptr<TContentStream> FStream;
    std::int64_t FFileSize = 0;
    bool FProtected = false;
    TArchiveKind FKind = akUnknown;
    ArchiveHeader FHeader;
    EntryHeader FEntry;
    std::int32_t FIndex = -1;
    std::int64_t FEntryEnd = 0;  // the content position where the current entry ends
    bool FFactsProbed = false;   // the place after the entries has been looked at
    std::int32_t FFacts = 0;     // the facts the record holds
    std::string FProbed;         // what was read there when it held no facts
    std::int32_t FFactsRead = 0;
    std::int64_t FFactBytes = 0;  // their names and texts so far
    int FThreads = 1;
    // The tail read from the file's last bytes, when it holds a catalogue,
    // and the spans it gives.
    std::optional<TAppendableArchive> FLayout;
    TSpanContent* FSpans = nullptr;
    bool FSkipped = false;  // entries were skipped since the last read
    bool FJumped = false;   // some were skipped: a reading of chosen entries
    std::int64_t FHeaderEnd = 0;    // the content position where the entries begin
    std::int64_t FEntriesEnd = -1;  // and end, once known
    std::int64_t FDataStart = 0;    // the current entry's data
    std::uint32_t FCrc = 0;         // of what passed of it
    bool FPassed = true;            // its data has passed whole
    // The entries read, as the catalogue would hold them: their count and
    // the CRC-32 of their records.
    std::int64_t FMetBytes = 0;
    std::uint32_t FMetCrc = 0;
};

// The file `file` starts as an archive: the encrypted magic, or a zlib
// stream whose content starts with the archive's magic.
bool StartsAsArchive(TStream& file);

// A stored name that can be a file below a folder: it has a file name (not
// empty, not ending in a separator, not "."), and neither a ".." part nor
// a NUL. "\" and "/" both separate.
bool PlausibleStoredName(std::string_view stored);

}  // namespace zabalko
