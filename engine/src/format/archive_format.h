// The archive layout: one zlib stream whose content is the magic, a password
// verifier, the entry count, the total size and the entries. Every integer is
// a little-endian int32, every time a little-endian float64 OLE date, every
// stored name Windows-1250 bytes with "\" between directories.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 3
#error "format/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

inline constexpr std::string_view kArchiveMagic = "GRAVUL archive";  // 14 bytes
inline constexpr std::int32_t kArchiveHeaderBase = 26;  // + L, the verifier's length
inline constexpr std::int32_t kEntryHeaderBase = 20;    // + M, the name's length
// Plausibility limits for values read from an archive: anything beyond them
// is damaged content, whatever the rest says.
inline constexpr std::int32_t kMaxStoredName = 65535;
inline constexpr std::int32_t kMaxVerifier = 4096;

// A value that the layout does not allow (a damaged header), or a failure of
// a run's own making (a file that grew too large).
class ERunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- The two headers, written and read here only ------------------------------

// The archive header after the magic and the verifier.
struct ArchiveHeader {
    std::int32_t Count = 0;  // N
    std::int64_t Total = 0;  // T
};
enum class HeaderCheck { Ok, InvalidArchive, BadPassword };

// A size or a total past what an int32 holds is stored as the sentinel -1
// followed by its int64 value; anything that fits, as it always was. The
// bytes the extension takes in a header, for a value:
inline constexpr std::int64_t ExtensionBytes(std::int64_t value) { return value > INT32_MAX ? 8 : 0; }
// The largest size or total a writer stores.
inline constexpr std::int64_t kMaxStoredSize = std::int64_t(1) << 62;

// Writes the magic, the verifier (empty for none), N and T.
void WriteArchiveHeader(TStream& stream, const std::string& verifier, const ArchiveHeader& header);
// Reads the archive header through `stream`: the magic (taken as absent when
// the file has 14 bytes or fewer), the verifier (checked against `password`
// when present), N and T. Throws the stream's errors, and ERunError for a
// verifier longer than the format allows. `hasVerifier`, when given, tells
// whether the archive carries a verifier.
HeaderCheck ReadArchiveHeader(TStream& stream, std::int64_t fileSize, const std::string& password,
                              ArchiveHeader& header, bool* hasVerifier = nullptr);

// One entry header as stored: the name (its length checked against the
// format's limit), attributes, time and the declared size (unchecked: each
// reader says what a negative size means to it).
//
// A name that Windows-1250 cannot hold is stored in UTF-8, its length field
// negated; a name that fits is stored as it always was. The reader refuses a
// UTF-8 name that is not valid UTF-8 as damaged.
struct EntryHeader {
    std::string Stored;  // Windows-1250 bytes, or UTF-8 when Utf8
    bool Utf8 = false;
    std::int32_t Attr = 0;
    double Time = 0.0;
    std::int64_t Size = 0;
    // A file entry, or a fact of the record after the entries (a folder or
    // a link, size 0).
    TEntryKind Kind = ekFile;
    // The Unix mode's permission bits (07777) when the archive keeps them.
    std::optional<std::uint32_t> Mode;
    std::string Link;  // a link's text
};
void WriteEntryHeader(TStream& stream, const EntryHeader& header);
EntryHeader ReadEntryHeader(TStream& stream);

// --- Unix file facts -----------------------------------------------------------------

// A file's mode rides in the attributes' upper half, marked by 0x8000 and
// by the regular file's type bits there (docs/format.md).
inline constexpr std::int32_t kModeMark = 0x8000;
std::int32_t AttrWithMode(std::int32_t attr, std::uint32_t permissions);
std::optional<std::uint32_t> ModeOfAttr(std::int32_t attr);
// The attribute bits alone, without a mode.
std::int32_t AttrWithoutMode(std::int32_t attr);

// The record of folders and links after the N-th entry.
inline constexpr std::string_view kFactsMagic = "ZBKFACTS";
inline constexpr std::int32_t kMaxLinkText = 4095;
// A folder of this mode that holds anything is not recorded: a reader makes
// it with its own default, as the entries below it need it.
inline constexpr std::uint32_t kUsualFolderMode = 0755;
void WriteFactsHeader(TStream& stream, std::int32_t count);
// A folder or a link (Kind, Stored, Utf8, Mode, Time, Link).
void WriteFact(TStream& stream, const EntryHeader& fact);
// Throws ERunError for a fact that breaks the record's rules.
EntryHeader ReadFact(TStream& stream);

// --- Names and the verifier --------------------------------------------------------

// Fills Path, Name and Ext from FullName.
void SplitStoredName(TFileSpec& spec);
// An entry or a fact as a listing gives it.
TFileSpec ListedSpec(const EntryHeader& entry);

// Windows-1250 at the format boundary. The five bytes that the code page
// leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) map to U+0081 etc. and
// back, so every byte string converts to UTF-8 and back unchanged.
// Utf8ToWin1250 returns nothing for text the code page cannot hold.
std::optional<std::string> Utf8ToWin1250(std::string_view utf8);
std::string Win1250ToUtf8(std::string_view cp1250);

// The common prefix of the files' directory parts, compared exactly as
// written and cut back to its last "/", so that it ends at a folder
// boundary.
std::string CommonDirectoryPrefix(const std::vector<std::string>& files);
// A stored name: its bytes, and whether they are UTF-8 rather than
// Windows-1250.
struct TStoredName {
    std::string Bytes;
    bool Utf8 = false;
    bool operator==(const TStoredName&) const = default;
};
// The name stored for `file` under the prefix: the file less the prefix,
// "/" turned into "\", in Windows-1250, or in UTF-8 when the code page
// cannot hold it. Nothing when the name cannot be stored (it is not valid
// UTF-8, or it holds a "\").
std::optional<TStoredName> StoredName(std::string_view file, std::string_view prefix);
// A stored name as text (UTF-8), with its "\" separators as stored.
std::string ShownName(std::string_view stored, bool utf8 = false);
// A stored name as a path below the target: as text, "\" and "/" both read
// as separators and written "/".
std::string NativeName(std::string_view stored, bool utf8 = false);
// Whole, valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Password verifier: an Argon2id string (libsodium's crypto_pwhash_str with
// the interactive limits, salt and parameters inside). The password is
// hashed as its UTF-8 bytes. An empty password never passes; a verifier with
// other parameters than these, or that does not parse, never passes either.
std::string MakePasswordVerifier(const std::string& password);
bool CheckPasswordVerifier(const std::string& password, const std::string& verifier);
// The verifier parses and has exactly the writer's parameters: memory, time
// and one lane.
bool VerifierParametersAcceptable(const std::string& verifier);

// Little-endian fields over a stream (throw the stream's errors).
void WriteInt32(TStream& s, std::int32_t value);
void WriteInt64(TStream& s, std::int64_t value);
void WriteDouble(TStream& s, double value);
std::int32_t ReadInt32(TStream& s);
std::int64_t ReadInt64(TStream& s);
double ReadDouble(TStream& s);

}  // namespace zabalko
