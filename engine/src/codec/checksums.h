// The checksums of the format, computed here alone: zlib's Adler-32 of the
// content (combined and split for streams copied in pieces), and the
// CRC-32 of the catalogue (ISA-L's, zlib's value several times faster).
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "codec/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zabalko {

// The Adler-32 of `bytes` alone.
std::uint32_t Adler32Of(std::string_view bytes);
// The Adler-32 of two pieces one after the other, from theirs.
std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength);
// The Adler-32 of the bytes after a prefix, from that of the whole and that
// of the prefix (the inverse of Adler32Combine).
std::uint32_t AdlerOfRest(std::uint32_t whole, std::uint32_t prefix, std::int64_t restLength);
// The CRC-32 (zlib's) of `len` bytes after `crc`.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t len);

}  // namespace zabalko
