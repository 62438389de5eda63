// Raw deflate in one piece, over zlib.
#include "codec/raw_inflate.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace zabalko {

namespace {

// A raw inflater, ended on every way out.
struct TRawInflater {
    z_stream Z{};
    // Negative window bits select raw deflate: no zlib header, no checksum, a 32 KiB window. Z
    // must stay declared above Ready, whose initialiser uses it.
    bool Ready = inflateInit2(&Z, -15) == Z_OK;
    ~TRawInflater()
    {
        if (Ready)
            inflateEnd(&Z);
    }
};

}  // namespace

std::optional<std::string> InflateBlocks(std::string_view in, std::size_t limit)
{
    TRawInflater inflater;
    if (!inflater.Ready)
        return std::nullopt;
    z_stream& z = inflater.Z;
    // Inflated in place into the string, which grows as it fills: no copy
    // of what is made.
    std::string out;
    // A first guess of four times the input, at least 64 KiB and capped by limit: 10,000 bytes in
    // give 65,536, and 20,000 give 80,000.
    out.resize(std::min(limit, std::max<std::size_t>(in.size() * 4, 65536)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::size_t made = 0;
    bool good = true;
    for (;;) {
        if (made == out.size()) {
            if (out.size() >= limit) {
                good = false;
                break;
            }
            out.resize(std::min(limit, out.size() * 2));
        }
        // Set afresh on each round, because growing the string may have moved its bytes.
        z.next_out = reinterpret_cast<Bytef*>(out.data() + made);
        z.avail_out = static_cast<uInt>(out.size() - made);
        // Z_BLOCK makes inflate return at block boundaries, which data_type then reports to the
        // check after the loop.
        const int r = inflate(&z, Z_BLOCK);
        made = out.size() - z.avail_out;
        if (r != Z_OK) {
            // Z_STREAM_END lands here too and is refused, as it means a final block was met.
            good = r == Z_BUF_ERROR && z.avail_in == 0;
            break;
        }
        if (z.avail_in == 0 && z.avail_out > 0)
            break;
    }
    // At a block's boundary, on a whole byte, the last block not final.
    good = good && z.avail_in == 0 && (z.data_type & 128) != 0 && (z.data_type & 64) == 0 && (z.data_type & 7) == 0;
    if (!good)
        return std::nullopt;
    out.resize(made);
    return out;
}

// Stops once want bytes are made, so nothing after them is checked, and file may have been read
// beyond them by part of a 64 KiB buffer.
std::optional<std::string> InflateFrom(TStream& file, std::int64_t want, const std::function<void()>& control)
{
    TRawInflater inflater;
    if (!inflater.Ready)
        return std::nullopt;
    z_stream& z = inflater.Z;
    std::string out(static_cast<std::size_t>(want), '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(want);
    std::vector<unsigned char> in(1 << 16);
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            // Runs before each read; if it throws, the inflater's destructor still frees the zlib
            // state.
            if (control)
                control();
            const std::int64_t got = file.Read(in.data(), static_cast<std::int64_t>(in.size()));
            if (got <= 0)
                return std::nullopt;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_out > 0 && z.avail_in == 0))
            return std::nullopt;
    }
    return out;
}

}  // namespace zabalko
