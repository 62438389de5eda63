// The encrypted archive's outer layer: a plain header of its own, then the
// classic zlib stream sealed with libsodium's secretstream
// (XChaCha20-Poly1305) in frames of fixed size, the key from Argon2id. The
// plain header is bound to every frame as additional data; the last frame
// is tagged final. docs/format.md gives the layout field by field.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "codec/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zabalko/zlib_stream.h"

namespace zabalko {

// The first bytes of an encrypted archive: no zlib header starts so.
inline constexpr std::string_view kSealedMagic = "ZBKCRYPT";
// Plain bytes a frame holds; every frame but the last holds exactly this many.
inline constexpr std::uint32_t kSealedFrame = 64 * 1024;

// An encrypted archive that is damaged, cut short, appended to, or whose
// header a writer of this program did not write.
class ESealedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The plain header, as written and read.
struct TSealedHeader {
    std::uint8_t Version = 1;
    std::uint8_t Kdf = 1;  // Argon2id, version 1.3
    std::uint32_t OpsLimit = 0;
    std::uint32_t MemLimit = 0;  // bytes
    std::array<unsigned char, 16> Salt{};
    std::array<unsigned char, 16> Check{};  // tells a wrong password from damage
    std::uint32_t FrameSize = kSealedFrame;
    std::array<unsigned char, 24> StreamHeader{};  // secretstream's own header
    std::string Bytes() const;                       // the header as stored
    static constexpr std::size_t kSize = 8 + 1 + 1 + 4 + 4 + 16 + 16 + 4 + 24;
};

// The key and the check value, from the password and the header's salt and
// limits; wiped when it goes.
class TSealedKey {
public:
    TSealedKey() = default;
    ~TSealedKey();
    TSealedKey(const TSealedKey&) = delete;
    TSealedKey& operator=(const TSealedKey&) = delete;
    // False when the key cannot be derived (memory).
    bool Derive(const std::string& password, const TSealedHeader& header);
    const unsigned char* Key() const { return FBytes.data(); }
    const unsigned char* Check() const { return FBytes.data() + 32; }

private:
    std::array<unsigned char, 48> FBytes{};
};

// A new header for `password`: fresh salt, the writer's limits, the check
// value and the key. Throws std::bad_alloc when the key cannot be derived.
TSealedHeader NewSealedHeader(const std::string& password, TSealedKey& key);

// Reads the plain header at the start of `file` (after the magic, which the
// caller has read). Throws ESealedError for anything but exactly the writer's
// version, method and limits, so that a hostile header cannot make a reader
// spend more time or memory than a writer's own.
TSealedHeader ReadSealedHeader(TStream& file);

// Writes the header, then seals what is written into frames on `dest`.
// Finish seals the last frame; without it the output is cut short and no
// reader accepts it.
class TSealingStream final : public TStream {
public:
    TSealingStream(TStream& dest, const TSealedHeader& header, const TSealedKey& key);
    ~TSealingStream() override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void Finish();

private:
    void Seal(bool last);

    struct TState;
    TStream& FDest;
    std::string FAd;
    std::unique_ptr<TState> FState;
    std::vector<unsigned char> FPlain;
    std::vector<unsigned char> FSealed;
    std::int64_t FWritten = 0;
    bool FFinished = false;
};

// Opens the frames after the header from `source`: Read gives plain bytes
// that passed their tag only. A frame that fails, a stream that ends before
// its final frame, and bytes after it throw ESealedError.
class TOpeningStream final : public TStream {
public:
    TOpeningStream(TStream& source, const TSealedHeader& header, const TSealedKey& key);
    ~TOpeningStream() override;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    // The frame last opened, or being opened when a read failed (0 for the
    // first), and the byte of the archive file it begins at (-1 when the
    // source cannot tell).
    std::int64_t Frame() const { return FFrame; }
    // Reads on to the final frame, whatever plain bytes are left: a stream
    // whose zlib content ended before its final frame is cut short all the
    // same (throws ESealedError).
    void Finish();
    std::int64_t FrameStart() const { return FFrameStart; }

private:
    void Open();

    struct TState;
    TStream& FSource;
    std::string FAd;
    std::unique_ptr<TState> FState;
    std::vector<unsigned char> FSealed;
    std::vector<unsigned char> FPlain;
    std::size_t FAt = 0;  // next plain byte to give
    bool FFinal = false;
    std::int64_t FRead = 0;
    std::int64_t FFrame = -1;
    std::int64_t FFrameStart = -1;
};

}  // namespace zabalko
