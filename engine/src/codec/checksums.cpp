// The format's checksums, over zlib and ISA-L.
#include "codec/checksums.h"

#include <isa-l/crc.h>
#include <zlib.h>

namespace zabalko {

namespace {
constexpr std::uint64_t kAdlerBase = 65521;
}  // namespace

std::uint32_t Adler32Of(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        adler32(1, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::uint32_t Adler32Combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength)
{
    return static_cast<std::uint32_t>(adler32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

std::uint32_t AdlerOfRest(std::uint32_t whole, std::uint32_t prefix, std::int64_t restLength)
{
    // adler32_combine: a = a1 + a2 - 1, b = b1 + b2 + len2 * (a1 - 1), all
    // modulo 65521; solved for a2 and b2.
    const std::uint64_t a1 = prefix & 0xFFFF, b1 = prefix >> 16;
    const std::uint64_t a = whole & 0xFFFF, b = whole >> 16;
    const std::uint64_t len = static_cast<std::uint64_t>(restLength) % kAdlerBase;
    const std::uint64_t a2 = (a + kAdlerBase - a1 + 1) % kAdlerBase;
    const std::uint64_t b2 = (b + 2 * kAdlerBase - b1 + kAdlerBase - len * ((a1 + kAdlerBase - 1) % kAdlerBase) % kAdlerBase) %
                             kAdlerBase;
    return static_cast<std::uint32_t>(b2 << 16 | a2);
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t len)
{
    // ISA-L's gzip CRC is zlib's crc32, several times faster.
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), len);
}

}  // namespace zabalko
