// The archive layout: the two headers, stored names and their Windows-1250
// bytes, the common directory prefix, the password verifier and the LE fields.
#include "format/archive_format.h"

#include <algorithm>
#include <iconv.h>
#include <sodium.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/platform.h"
#include "zabalko/zlib_stream.h"

namespace zabalko {

// --- The headers --------------------------------------------------------------------

namespace {

// A size or a total: an int32, or past that the sentinel -1 and an int64.
void WriteSize(TStream& stream, std::int64_t value)
{
    // INT32_MAX itself, 2147483647, still takes 4 bytes; 2147483648 takes 12, the sentinel and the
    // int64. The value must not be negative: a -1 would go out as a bare sentinel, and a reader
    // would take the next 8 bytes for its size.
    if (ExtensionBytes(value) == 0) {
        WriteInt32(stream, static_cast<std::int32_t>(value));
        return;
    }
    WriteInt32(stream, -1);
    WriteInt64(stream, value);
}

// A negative int32 other than the sentinel comes back as it is: each
// reader says what it means. After the sentinel, only a value that needed
// it is taken.
std::int64_t ReadSize(TStream& stream)
{
    const std::int32_t value = ReadInt32(stream);
    if (value != -1)
        return value;
    const std::int64_t wide = ReadInt64(stream);
    // Refusing a small value here leaves one encoding for each size. The upper limit, 2^62, leaves
    // room to add a stream position to a size without overflowing an int64, as the archive reader
    // does to find an entry's end.
    if (wide <= INT32_MAX || wide > kMaxStoredSize)
        throw ERunError("damaged 64-bit size");
    return wide;
}

}  // namespace

// Writes 14 + 4 + L + 4 + 4 bytes, which is kArchiveHeaderBase (26) plus the verifier's length L,
// and 8 more when the total needs its int64.
void WriteArchiveHeader(TStream& stream, const std::string& verifier, const ArchiveHeader& header)
{
    const auto length = static_cast<std::int32_t>(verifier.size());
    stream.WriteBuffer(kArchiveMagic.data(), static_cast<std::int64_t>(kArchiveMagic.size()));
    WriteInt32(stream, length);
    stream.WriteBuffer(verifier.data(), length);
    WriteInt32(stream, header.Count);
    WriteSize(stream, header.Total);
}

// Count and Total are read only after the password has passed, so `header` is left as it was on
// InvalidArchive and BadPassword.
HeaderCheck ReadArchiveHeader(TStream& stream, std::int64_t fileSize, const std::string& password,
                              ArchiveHeader& header, bool* hasVerifier)
{
    std::string magic;
    // A file too short for the magic leaves `magic` empty and fails the comparison below, so it is
    // reported as InvalidArchive and not as a read error.
    if (fileSize > static_cast<std::int64_t>(kArchiveMagic.size())) {
        magic.resize(kArchiveMagic.size());
        stream.ReadBuffer(magic.data(), static_cast<std::int64_t>(magic.size()));
    }
    if (magic != kArchiveMagic)
        return HeaderCheck::InvalidArchive;
    const std::int32_t length = ReadInt32(stream);
    // Set before the password is checked, so that a caller who gets BadPassword still learns that
    // there is a verifier.
    if (hasVerifier)
        *hasVerifier = length > 0;
    if (length < 0)
        throw ERunError("the verifier's length is negative");
    if (length > 0) {
        // Checked before the string is allocated: a damaged length could otherwise ask for up to 2
        // GB.
        if (length > kMaxVerifier)
            throw ERunError("verifier too long");
        std::string verifier(static_cast<std::size_t>(length), '\0');
        stream.ReadBuffer(verifier.data(), length);
        if (!CheckPasswordVerifier(password, verifier))
            return HeaderCheck::BadPassword;
    }
    header.Count = ReadInt32(stream);
    header.Total = ReadSize(stream);
    return HeaderCheck::Ok;
}

namespace {
void WriteName(TStream& stream, const std::string& stored, bool utf8);
void ReadName(TStream& stream, EntryHeader& header);
}  // namespace

// The fixed fields take 4 + 4 + 8 + 4 = 20 bytes, kEntryHeaderBase, beside the name's own bytes.
// Mode is not written: it has to be in Attr already, put there by AttrWithMode.
void WriteEntryHeader(TStream& stream, const EntryHeader& header)
{
    WriteName(stream, header.Stored, header.Utf8);
    WriteInt32(stream, header.Attr);
    WriteDouble(stream, header.Time);
    WriteSize(stream, header.Size);
}

EntryHeader ReadEntryHeader(TStream& stream)
{
    EntryHeader header;
    ReadName(stream, header);
    header.Attr = ReadInt32(stream);
    header.Time = ReadDouble(stream);
    header.Size = ReadSize(stream);
    // Attr keeps its raw bits, mode included, so that writing the header again gives the same
    // bytes; the archive reader relies on this when it checks entries against a catalogue.
    header.Mode = ModeOfAttr(header.Attr);
    return header;
}

// --- Unix file facts -----------------------------------------------------------------

namespace {
constexpr std::uint32_t kRegularType = 0100000;  // S_IFREG
}  // namespace

// With attr 0x20 and permissions 0644 the mode is 0100644, or 0x81A4, and the result is
// 0x81A48020. The regular type sets the top bit, so a value with a mode is negative as an int32.
std::int32_t AttrWithMode(std::int32_t attr, std::uint32_t permissions)
{
    const std::uint32_t mode = kRegularType | (permissions & 07777);
    return static_cast<std::int32_t>((mode << 16) | static_cast<std::uint32_t>(kModeMark) |
                                     (static_cast<std::uint32_t>(attr) & 0x7FFF));
}

std::optional<std::uint32_t> ModeOfAttr(std::int32_t attr)
{
    const auto bits = static_cast<std::uint32_t>(attr);
    // Both signs must be there, the mark and the regular file's type. Attributes that merely have
    // bit 0x8000 set are not read as a mode.
    if ((bits & kModeMark) == 0 || ((bits >> 16) & 0170000) != kRegularType)
        return std::nullopt;
    return (bits >> 16) & 07777;
}

std::int32_t AttrWithoutMode(std::int32_t attr)
{
    // Asking ModeOfAttr first leaves attributes without a mode untouched, upper bits included.
    // With one, 0x81A48020 gives back 0x20: the mask drops the mark together with the mode.
    return ModeOfAttr(attr) ? (attr & 0x7FFF) : attr;
}

namespace {

// The sign of the length carries the encoding: 5 bytes of UTF-8 are announced as -5. An empty name
// has no sign to carry it and reads back as Windows-1250.
void WriteName(TStream& stream, const std::string& stored, bool utf8)
{
    const auto length = static_cast<std::int32_t>(stored.size());
    WriteInt32(stream, utf8 ? -length : length);
    stream.WriteBuffer(stored.data(), static_cast<std::int64_t>(stored.size()));
}

void ReadName(TStream& stream, EntryHeader& header)
{
    std::int32_t length = ReadInt32(stream);
    // This must come before the negation and the resize: it rules out INT32_MIN, which has no
    // positive counterpart, and bounds what is allocated.
    if (length < -kMaxStoredName || length > kMaxStoredName)
        throw ERunError("damaged name length");
    header.Utf8 = length < 0;
    length = header.Utf8 ? -length : length;
    header.Stored.resize(static_cast<std::size_t>(length));
    stream.ReadBuffer(header.Stored.data(), length);
    // Only UTF-8 needs this check, since Win1250ToUtf8 has a result for any byte.
    if (header.Utf8 && !IsValidUtf8(header.Stored))
        throw ERunError("a name that is not valid UTF-8");
}

}  // namespace

// `count` must equal the number of WriteFact calls that follow, because the reader takes exactly
// that many records.
void WriteFactsHeader(TStream& stream, std::int32_t count)
{
    stream.WriteBuffer(kFactsMagic.data(), static_cast<std::int64_t>(kFactsMagic.size()));
    WriteInt32(stream, count);
}

// Nothing is checked here, but ReadFact refuses a folder that has link text and a link whose text
// is empty or longer than kMaxLinkText, so the caller must keep to that.
void WriteFact(TStream& stream, const EntryHeader& fact)
{
    WriteName(stream, fact.Stored, fact.Utf8);
    WriteInt32(stream, fact.Kind == ekFolder ? 1 : 2);
    // A fact without a mode gets 0755 for a folder and 0777 for a link. The mask keeps the value
    // within what ReadFact accepts.
    WriteInt32(stream, static_cast<std::int32_t>(fact.Mode.value_or(fact.Kind == ekFolder ? 0755 : 0777) & 07777));
    WriteDouble(stream, fact.Time);
    WriteInt32(stream, static_cast<std::int32_t>(fact.Link.size()));
    stream.WriteBuffer(fact.Link.data(), static_cast<std::int64_t>(fact.Link.size()));
}

EntryHeader ReadFact(TStream& stream)
{
    EntryHeader fact;
    ReadName(stream, fact);
    const std::int32_t kind = ReadInt32(stream);
    if (kind != 1 && kind != 2)
        throw ERunError("a fact of an unknown kind");
    fact.Kind = kind == 1 ? ekFolder : ekLink;
    const std::int32_t mode = ReadInt32(stream);
    if (mode < 0 || mode > 07777)
        throw ERunError("a fact with a mode past 07777");
    fact.Mode = static_cast<std::uint32_t>(mode);
    // The record holds no attributes, so they are set from the kind; Size stays 0.
    fact.Attr = fact.Kind == ekFolder ? 0x10 : faArchive;
    fact.Time = ReadDouble(stream);
    const std::int32_t length = ReadInt32(stream);
    // Like the name's length, this one is checked before it sizes a buffer.
    if (fact.Kind == ekFolder ? length != 0 : (length < 1 || length > kMaxLinkText))
        throw ERunError(fact.Kind == ekFolder ? "a folder with a link's text" : "a link whose text is empty or too long");
    fact.Link.resize(static_cast<std::size_t>(length));
    stream.ReadBuffer(fact.Link.data(), length);
    if (!IsValidUtf8(fact.Link) || fact.Link.find('\0') != std::string::npos)
        throw ERunError("a link whose text is not UTF-8 or holds a NUL");
    return fact;
}

// --- Stored names -------------------------------------------------------------------

TFileSpec ListedSpec(const EntryHeader& entry)
{
    TFileSpec spec;
    spec.FullName = ShownName(entry.Stored, entry.Utf8);
    // Needs FullName, set just above, and works on the shown UTF-8 text rather than the stored
    // bytes.
    SplitStoredName(spec);
    spec.Attr = AttrWithoutMode(entry.Attr);
    spec.Time = entry.Time;
    spec.Size = entry.Size;
    spec.Kind = entry.Kind;
    spec.Mode = entry.Mode ? static_cast<std::int32_t>(*entry.Mode) : -1;
    spec.LinkTarget = entry.Link;
    return spec;
}

void SplitStoredName(TFileSpec& spec)
{
    const std::string& full = spec.FullName;
    // "docs\a.tar.gz" splits into "docs\", "a.tar" and ".gz". The separator stays with Path and
    // the dot with Ext, so the three joined give FullName again.
    const auto sep = full.find_last_of("\\:");
    const std::size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    spec.Path = full.substr(0, nameStart);
    const std::string rest = full.substr(nameStart);
    // The dot is looked for after the last separator only, so "v1.2\readme" has no extension. A
    // name such as ".profile" becomes an empty Name with the extension ".profile".
    const auto dot = rest.rfind('.');
    if (dot == std::string::npos) {
        spec.Name = rest;
        spec.Ext.clear();
    } else {
        spec.Name = rest.substr(0, dot);
        spec.Ext = rest.substr(dot);
    }
}

// --- Windows-1250 ---------------------------------------------------------------

namespace {

// The five bytes Windows-1250 leaves undefined travel as the C1 controls of
// the same value.
bool IsUndefinedIn1250(unsigned char byte)
{
    return byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98;
}

// Owns one iconv descriptor and closes it once, which is why copying is deleted. A failed
// iconv_open does not throw: callers ask Valid() before they convert.
class TIconv {
public:
    TIconv(const char* to, const char* from) : FCd(iconv_open(to, from)) {}
    ~TIconv()
    {
        if (FCd != reinterpret_cast<iconv_t>(-1))
            iconv_close(FCd);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

    // Converts as far as it can; returns the bytes of `in` consumed. Stops at
    // the first sequence the converter rejects.
    std::size_t Convert(std::string_view in, std::string& out)
    {
        // The descriptor is reused from call to call, and the last one may have stopped at a bad
        // sequence; this puts it back in its initial state.
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char chunk[1024];
        while (srcLeft > 0) {
            char* dst = chunk;
            std::size_t dstLeft = sizeof chunk;
            std::size_t r = iconv(FCd, &src, &srcLeft, &dst, &dstLeft);
            out.append(chunk, static_cast<std::size_t>(dst - chunk));
            // E2BIG only means that `chunk` is full, so the loop goes on with an empty one. Any
            // other error is a rejected or cut sequence: what was converted before it is already
            // in `out`, and the count returned tells the caller where to resume.
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG)
                break;
        }
        return in.size() - srcLeft;
    }

private:
    iconv_t FCd;
};

}  // namespace

std::optional<std::string> Utf8ToWin1250(std::string_view utf8)
{
    // One converter per thread: a descriptor holds conversion state, so threads cannot use it at
    // the same time, and opening one for each name would be slow.
    thread_local TIconv cd("CP1250", "UTF-8");
    if (!cd.Valid())
        return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        // For C3 A9 C2 81 the converter yields E9 and stops at C2 81; the pair is then turned into
        // the byte 81 by hand and conversion resumes after it. Each round either shortens the text
        // or returns, so the loop ends.
        utf8.remove_prefix(cd.Convert(utf8, out));
        if (utf8.empty())
            break;
        // U+0080..U+009F arrive as C2 80..C2 9F; only the five undefined
        // bytes have a way back.
        if (utf8.size() >= 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
            IsUndefinedIn1250(static_cast<unsigned char>(utf8[1]))) {
            out += utf8[1];
            utf8.remove_prefix(2);
            continue;
        }
        return std::nullopt;
    }
    return out;
}

std::string Win1250ToUtf8(std::string_view cp1250)
{
    // ASCII is the same in both, and most names are ASCII.
    if (std::all_of(cp1250.begin(), cp1250.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(cp1250);
    thread_local TIconv cd("UTF-8", "CP1250");
    std::string out;
    out.reserve(cp1250.size() * 2);
    while (!cp1250.empty()) {
        if (cd.Valid())
            cp1250.remove_prefix(cd.Convert(cp1250, out));
        if (cp1250.empty())
            break;
        const auto byte = static_cast<unsigned char>(cp1250[0]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {  // undefined in the code page: the C1 control of that value
            // The two-byte UTF-8 form: 0x81 gives 0xC0 | 2 = C2 and 0x80 | 1 = 81, the pair that
            // Utf8ToWin1250 turns back into 0x81.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
        cp1250.remove_prefix(1);
    }
    return out;
}

// --- Names ------------------------------------------------------------------------

namespace {

// Length of the UTF-8 character that starts with `lead` (1 for stray bytes).
std::size_t CharLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    // 0xF8 and above also get here and count as one byte, since they start no UTF-8 character.
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

}  // namespace

std::string CommonDirectoryPrefix(const std::vector<std::string>& files)
{
    if (files.empty())
        return {};
    // A folder given as "a/b/" lies in "a/", as "a/b" does.
    const auto folderOf = [](const std::string& path) {
        // The size test keeps a lone "/" from being cut to an empty path.
        return platform::DirectoryPart(path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path);
    };
    std::string prefix = folderOf(files.front());
    for (std::size_t i = 1; i < files.size() && !prefix.empty(); ++i) {
        const std::string dir = folderOf(files[i]);
        std::size_t pos = 0;
        while (pos < prefix.size()) {
            const std::size_t len = CharLength(static_cast<unsigned char>(prefix[pos]));
            // Compares whole characters, so that two letters sharing a first byte, as C3 A9 and C3
            // A8 do, count as different. A character cut short at the prefix's end compares
            // unequal, so `pos` never passes the prefix's size and the resize below only shrinks
            // it.
            if (pos + len > dir.size() || prefix.compare(pos, len, dir, pos, len) != 0)
                break;
            pos += len;
        }
        prefix.resize(pos);
    }
    // Stored names begin at a folder boundary: "p/a1/" and "p/a/" share
    // "p/", not "p/a".
    const auto slash = prefix.rfind('/');
    prefix.resize(slash == std::string::npos ? 0 : slash + 1);
    return prefix;
}

std::optional<TStoredName> StoredName(std::string_view file, std::string_view prefix)
{
    // The prefix is taken off by its length and not compared, so it must be one that `file` really
    // starts with, as CommonDirectoryPrefix gives. With "p/", "p/a/x.txt" is stored as "a\x.txt".
    std::string_view relative = file.substr(std::min(prefix.size(), file.size()));
    // A "\" within a Unix file name would read back as a separator and turn one file into a folder
    // and a file.
    if (relative.empty() || relative.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string name(relative);
    for (char& c : name)
        if (c == '/')
            c = '\\';
    if (std::optional<std::string> cp1250 = Utf8ToWin1250(name))
        return TStoredName{std::move(*cp1250), false};
    // Reached only when the code page could not take the name, which is so both for valid text
    // outside it and for broken UTF-8; only the first may be stored.
    if (!IsValidUtf8(name))
        return std::nullopt;
    return TStoredName{std::move(name), true};
}

bool IsValidUtf8(std::string_view text)
{
    // iconv's UTF-8 decoder rejects what is not valid: overlong forms,
    // surrogates, values past U+10FFFF, cut sequences.
    thread_local TIconv cd("UTF-32LE", "UTF-8");
    std::string out;
    // UTF-32 can hold any code point, so a stop short of the end is due to the input alone. Empty
    // text is valid; without a converter no text is.
    return cd.Valid() && cd.Convert(text, out) == text.size();
}

std::string ShownName(std::string_view stored, bool utf8)
{
    return utf8 ? std::string(stored) : Win1250ToUtf8(stored);
}

// A ".." part passes through unchanged. TArchiveReader's Next and NextFact refuse names that have
// one before they hand out an entry.
std::string NativeName(std::string_view stored, bool utf8)
{
    std::string name = ShownName(stored, utf8);
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// --- Password verifier -------------------------------------------------------------

namespace {

void InitSodium()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init returns 1 when it has already run, so only a negative result is a failure.
        // The exception leaves the flag unset, and the next call tries again.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    });
}

}  // namespace

// The salt is random, so two verifiers for the same password differ: they can only be checked with
// CheckPasswordVerifier, not compared.
std::string MakePasswordVerifier(const std::string& password)
{
    InitSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing the password");
    return std::string(out);
}

bool VerifierParametersAcceptable(const std::string& verifier)
{
    // libsodium takes the verifier as a C string: after a NUL the rest would go unread, and a
    // string of STRBYTES or more has no room for its terminator.
    if (verifier.empty() || verifier.size() >= crypto_pwhash_STRBYTES || verifier.find('\0') != std::string::npos)
        return false;
    InitSodium();
    // Only the parameters our writer uses are accepted: a crafted verifier
    // must not make a reader spend gigabytes, minutes or threads on it.
    // libsodium's rehash test compares memory and time, not the lanes.
    if (crypto_pwhash_str_needs_rehash(verifier.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    // The lanes are the last parameter before the salt, as in "m=65536,t=2,p=1$"; the closing "$"
    // keeps "p=10" from matching.
    return verifier.find(",p=1$") != std::string::npos;
}

bool CheckPasswordVerifier(const std::string& password, const std::string& verifier)
{
    // The parameters have to be checked before the verification below, which takes its memory and
    // time costs from the string itself.
    if (password.empty() || !VerifierParametersAcceptable(verifier))
        return false;
    return crypto_pwhash_str_verify(verifier.c_str(), password.data(), password.size()) == 0;
}

// --- Fields -----------------------------------------------------------------------------

void WriteInt32(TStream& s, std::int32_t value)
{
    // Going through the unsigned type keeps the bit pattern of negative values: -1 becomes FF FF
    // FF FF, and 26 becomes 1A 00 00 00.
    const auto u = static_cast<std::uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    s.WriteBuffer(b, 4);
}

void WriteInt64(TStream& s, std::int64_t value)
{
    const auto u = static_cast<std::uint64_t>(value);
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(u >> (8 * i));
    s.WriteBuffer(b, 8);
}

void WriteDouble(TStream& s, double value)
{
    // The bits are copied and not converted, so a time comes back exactly, a NaN or a negative
    // zero included; the reader compares times byte by byte.
    const auto u = std::bit_cast<std::uint64_t>(value);
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<unsigned char>(u >> (8 * i));
    s.WriteBuffer(b, 8);
}

std::int32_t ReadInt32(TStream& s)
{
    unsigned char b[4];
    s.ReadBuffer(b, 4);
    // Each byte is widened to unsigned first: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                                     std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
}

std::int64_t ReadInt64(TStream& s)
{
    unsigned char b[8];
    s.ReadBuffer(b, 8);
    std::uint64_t u = 0;
    // The widening to 64 bits is needed because the shifts go up to 56, past the width of an int.
    for (int i = 0; i < 8; ++i)
        u |= std::uint64_t(b[i]) << (8 * i);
    return static_cast<std::int64_t>(u);
}

double ReadDouble(TStream& s)
{
    return std::bit_cast<double>(ReadInt64(s));
}

}  // namespace zabalko
