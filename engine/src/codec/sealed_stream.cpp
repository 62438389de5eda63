// Sealing and opening the encrypted archive's frames with libsodium.
#include "codec/sealed_stream.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace zabalko {

namespace {

// The writer's limits: libsodium's interactive ones, as the classic
// password verifier uses. A reader takes no others.
constexpr std::uint32_t kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
// Stored in the header as 32 bits, and ReadSealedHeader compares for equality, so changing either
// limit makes archives sealed under the old values unreadable.
constexpr std::uint32_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
constexpr std::size_t kTagBytes = crypto_secretstream_xchacha20poly1305_ABYTES;

// Least significant byte first whatever the machine's own order, so 65536 is stored as the bytes
// 0, 0, 1, 0. Get32 is its inverse.
void Put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(value >> (8 * i));
}

std::uint32_t Get32(const unsigned char* in)
{
    // Each byte is widened before its shift; shifted as an int, a top byte of 128 or more would
    // run into the sign bit.
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

// Reads exactly `count` bytes unless the source ends first; the bytes read.
std::size_t ReadUpTo(TStream& source, unsigned char* buffer, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n = source.Read(buffer + done, static_cast<std::int64_t>(count - done));
        // A single Read may give less than was asked, so only zero or a negative result counts as
        // the end.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

// The field order here is the stored format, and ReadSealedHeader must take the fields in the same
// order. Both streams also pass these bytes to every frame as additional data, so a changed byte
// makes the frames fail their tags.
std::string TSealedHeader::Bytes() const
{
    std::string out(kSealedMagic);
    out += static_cast<char>(Version);
    out += static_cast<char>(Kdf);
    Put32(out, OpsLimit);
    Put32(out, MemLimit);
    out.append(reinterpret_cast<const char*>(Salt.data()), Salt.size());
    out.append(reinterpret_cast<const char*>(Check.data()), Check.size());
    Put32(out, FrameSize);
    out.append(reinterpret_cast<const char*>(StreamHeader.data()), StreamHeader.size());
    return out;
}

TSealedKey::~TSealedKey()
{
    sodium_memzero(FBytes.data(), FBytes.size());
}

// One Argon2id run yields 48 bytes: the first 32 are the stream key, the last 16 the check value.
// The check value can therefore stand in the plain header without the key being stored.
bool TSealedKey::Derive(const std::string& password, const TSealedHeader& header)
{
    static_assert(sizeof(TSealedHeader{}.Salt) == crypto_pwhash_SALTBYTES);
    // sodium_init gives 1 when the library was already set up, so only a negative result is a
    // failure.
    return sodium_init() >= 0 &&
           crypto_pwhash(FBytes.data(), FBytes.size(), password.data(), password.size(), header.Salt.data(),
                         header.OpsLimit, header.MemLimit, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

TSealedHeader NewSealedHeader(const std::string& password, TSealedKey& key)
{
    TSealedHeader header;
    header.OpsLimit = kOpsLimit;
    header.MemLimit = kMemLimit;
    if (sodium_init() < 0)
        throw std::bad_alloc();
    randombytes_buf(header.Salt.data(), header.Salt.size());
    // The salt and limits must be in the header before this, since Derive reads them from it.
    // StreamHeader stays zero until a TSealingStream fills its own copy.
    if (!key.Derive(password, header))
        throw std::bad_alloc();  // Argon2id's memory could not be had
    std::memcpy(header.Check.data(), key.Check(), header.Check.size());
    return header;
}

TSealedHeader ReadSealedHeader(TStream& file)
{
    // The caller has already taken the 8 magic bytes, so 70 of the header's 78 remain.
    std::array<unsigned char, TSealedHeader::kSize - kSealedMagic.size()> in{};
    if (ReadUpTo(file, in.data(), in.size()) != in.size())
        throw ESealedError("the encrypted archive's header is cut short");
    TSealedHeader header;
    const unsigned char* p = in.data();
    header.Version = *p++;
    header.Kdf = *p++;
    header.OpsLimit = Get32(p);
    header.MemLimit = Get32(p + 4);
    p += 8;
    std::memcpy(header.Salt.data(), p, header.Salt.size());
    p += header.Salt.size();
    std::memcpy(header.Check.data(), p, header.Check.size());
    p += header.Check.size();
    header.FrameSize = Get32(p);
    p += 4;
    std::memcpy(header.StreamHeader.data(), p, header.StreamHeader.size());
    // Refusing other limits here comes before any key derivation from this header. The frame size
    // must match as well, because the opening stream sizes its buffers by kSealedFrame and not by
    // the header.
    if (header.Version != 1 || header.Kdf != 1 || header.OpsLimit != kOpsLimit || header.MemLimit != kMemLimit ||
        header.FrameSize != kSealedFrame)
        throw ESealedError("the encrypted archive's header is not one this program writes");
    return header;
}

// --- Sealing -------------------------------------------------------------------------

struct TSealingStream::TState {
    crypto_secretstream_xchacha20poly1305_state State;
};

TSealingStream::TSealingStream(TStream& dest, const TSealedHeader& header, const TSealedKey& key)
    : FDest(dest), FState(std::make_unique<TState>())
{
    // init_push writes a fresh stream header into this copy, so it must run before Bytes; the
    // caller's header is left without it.
    TSealedHeader full = header;
    crypto_secretstream_xchacha20poly1305_init_push(&FState->State, full.StreamHeader.data(), key.Key());
    FAd = full.Bytes();
    FDest.WriteBuffer(FAd.data(), static_cast<std::int64_t>(FAd.size()));
    FPlain.reserve(kSealedFrame);
    FSealed.resize(kSealedFrame + kTagBytes);
}

TSealingStream::~TSealingStream()
{
    // Freeing the state would leave key material in memory, so it is overwritten first.
    sodium_memzero(&FState->State, sizeof FState->State);
}

std::int64_t TSealingStream::Read(void*, std::int64_t)
{
    throw EReadError();
}

std::int64_t TSealingStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    // Only a query for the current position is answered, counted in plain bytes taken and not in
    // sealed bytes written.
    if (offset == 0 && origin == soCurrent)
        return FWritten;
    throw EReadError();
}

std::int64_t TSealingStream::Write(const void* buffer, std::int64_t count)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        // FPlain is never full at this point, because a full frame is sealed at once; each piece
        // is thus at least one byte. A write of 100000 bytes to an empty buffer seals one frame of
        // 65536 and keeps 34464 for later.
        const std::size_t piece = std::min<std::size_t>(kSealedFrame - FPlain.size(), static_cast<std::size_t>(left));
        FPlain.insert(FPlain.end(), in, in + piece);
        in += piece;
        left -= static_cast<std::int64_t>(piece);
        if (FPlain.size() == kSealedFrame)
            Seal(false);
    }
    FWritten += count;
    return count;
}

void TSealingStream::Seal(bool last)
{
    unsigned long long sealed = 0;
    // Each push advances the state, so frames open only in the order they were sealed. A frame
    // grows by kTagBytes, which FSealed has room for.
    crypto_secretstream_xchacha20poly1305_push(
        &FState->State, FSealed.data(), &sealed, FPlain.data(), FPlain.size(),
        reinterpret_cast<const unsigned char*>(FAd.data()), FAd.size(),
        last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    FDest.WriteBuffer(FSealed.data(), static_cast<std::int64_t>(sealed));
    FPlain.clear();
}

void TSealingStream::Finish()
{
    if (FFinished)
        return;
    // The final frame holds whatever is left, possibly nothing: after exactly 65536 plain bytes it
    // is an empty frame of kTagBytes. It is written even then, since the reader needs the final
    // tag to know the end.
    Seal(true);
    FFinished = true;
}

// --- Opening -------------------------------------------------------------------------

struct TOpeningStream::TState {
    crypto_secretstream_xchacha20poly1305_state State;
};

// FAd is rebuilt from the parsed fields, magic included, and must equal the sealing side's bytes
// exactly or no frame opens.
TOpeningStream::TOpeningStream(TStream& source, const TSealedHeader& header, const TSealedKey& key)
    : FSource(source), FAd(header.Bytes()), FState(std::make_unique<TState>())
{
    if (crypto_secretstream_xchacha20poly1305_init_pull(&FState->State, header.StreamHeader.data(), key.Key()) != 0)
        throw ESealedError("the encrypted archive's stream header is damaged");
    FSealed.resize(kSealedFrame + kTagBytes);
    FPlain.reserve(kSealedFrame);
}

TOpeningStream::~TOpeningStream()
{
    sodium_memzero(&FState->State, sizeof FState->State);
}

std::int64_t TOpeningStream::Write(const void*, std::int64_t)
{
    throw EWriteError();
}

std::int64_t TOpeningStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (offset == 0 && origin == soCurrent)
        return FRead;
    throw EReadError();
}

void TOpeningStream::Open()
{
    // Number and position are set before anything is read, so that after a failure they still name
    // the frame at fault. A source that cannot tell its position does not stop the opening.
    ++FFrame;
    try {
        FFrameStart = FSource.Position();
    } catch (const EStreamError&) {
        FFrameStart = -1;
    }
    // Frames carry no length of their own: a full frame's worth is asked for, and a shorter result
    // is the source's end. Bytes appended to a short last frame are therefore read with it and
    // make its tag fail.
    const std::size_t got = ReadUpTo(FSource, FSealed.data(), FSealed.size());
    if (got < kTagBytes)
        throw ESealedError("the encrypted archive ends before its last frame");
    // The pull needs room for a full frame; the buffer is then cut to the length it reports.
    FPlain.resize(kSealedFrame);
    unsigned long long plain = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&FState->State, FPlain.data(), &plain, &tag, FSealed.data(), got,
                                                   reinterpret_cast<const unsigned char*>(FAd.data()),
                                                   FAd.size()) != 0)
        throw ESealedError("a frame of the encrypted archive is damaged");
    FPlain.resize(static_cast<std::size_t>(plain));
    FAt = 0;
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
        FFinal = true;
        unsigned char more;
        // Reached with something to find only when the final frame filled the whole read.
        if (ReadUpTo(FSource, &more, 1) != 0)
            throw ESealedError("bytes follow the encrypted archive's last frame");
    } else if (got != FSealed.size()) {
        throw ESealedError("the encrypted archive ends before its last frame");
    }
}

void TOpeningStream::Finish()
{
    unsigned char rest[4096];
    // The bytes are dropped, but reading them makes Open check each remaining frame. Read gives 0
    // only after the final frame is used up.
    while (Read(rest, sizeof rest) > 0) {
    }
}

// Fills the request across frames and gives less only at the final frame's end. With 100000 plain
// bytes sealed, a first read of 70000 takes 65536 from one frame and 4464 from the next, leaving
// FAt at 4464.
std::int64_t TOpeningStream::Read(void* buffer, std::int64_t count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        if (FAt == FPlain.size()) {
            if (FFinal)
                break;
            Open();
            // The new frame may be empty, so its size is tested again before anything is copied.
            continue;
        }
        const std::size_t piece = std::min<std::size_t>(FPlain.size() - FAt, static_cast<std::size_t>(count - done));
        std::memcpy(out + done, FPlain.data() + FAt, piece);
        FAt += piece;
        done += static_cast<std::int64_t>(piece);
    }
    FRead += done;
    return done;
}

}  // namespace zabalko
