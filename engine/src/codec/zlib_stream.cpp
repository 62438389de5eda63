// The zlib stream facility: buffered deflate into, and inflate out of, an
// underlying TStream, with a progress notification per buffer.
#include "zabalko/zlib_stream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/zlib_result.h"

namespace zabalko {

namespace {
constexpr const char* kInvalidOperation = "Invalid stream operation";
constexpr const char* kZlibFailure = "error";
}  // namespace

bool PlausibleZlibHeader(unsigned cmf, unsigned flg)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 && (flg & 0x20) == 0;
}

ZlibOutcome ClassifyZlibResult(int code)
{
    switch (code) {
    case Z_OK:
        return ZlibOutcome::Progress;
    case Z_STREAM_END:
        return ZlibOutcome::StreamEnd;
    case Z_NEED_DICT:     // the archive never uses a preset dictionary
    case Z_ERRNO:
    case Z_STREAM_ERROR:
    case Z_DATA_ERROR:
    case Z_MEM_ERROR:
    case Z_BUF_ERROR:     // the streams always offer input and output space
    case Z_VERSION_ERROR:
        return ZlibOutcome::Failure;
    default:
        return ZlibOutcome::Failure;
    }
}

EReadError::EReadError() : EStreamError("Stream read error") {}
EWriteError::EWriteError() : EStreamError("Stream write error") {}
EReadError::EReadError(std::string detail, int error) : EStreamError("Stream read error", std::move(detail), error) {}
EWriteError::EWriteError(std::string detail, int error)
    : EStreamError("Stream write error", std::move(detail), error)
{
}

// --- TStream ---------------------------------------------------------------------------

std::int64_t TStream::Size()
{
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError();
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    if (count <= 0)
        return 0;
    std::vector<char> piece(static_cast<std::size_t>(std::min(count, kCopyPiece)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min(left, kCopyPiece);
        source.ReadBuffer(piece.data(), n);
        WriteBuffer(piece.data(), n);
        left -= n;
    }
    return count;
}

int ZlibLevel(TCompressionLevel level)
{
    switch (level) {
    case clNone:
        return Z_NO_COMPRESSION;
    case clFastest:
        return Z_BEST_SPEED;
    case clDefault:
        return Z_DEFAULT_COMPRESSION;
    case clMax:
        return Z_BEST_COMPRESSION;
    }
    return Z_DEFAULT_COMPRESSION;
}

// --- TCustomZlibStream -----------------------------------------------------------

struct TCustomZlibStream::ZState {
    z_stream z {};
    bool live = false;  // deflateInit succeeded and deflateEnd not yet called
    unsigned char buffer[kBufferSize];
    // The reader's state: ISA-L's inflater, which reads the deflate data and
    // checks the Adler-32 trailer; the 2-byte zlib header is checked here
    // exactly as zlib checks it.
    std::unique_ptr<inflate_state> inflater;
    unsigned char header[2] = {};
    int headerHave = 0;
    std::int64_t consumed = 0;  // source bytes inflated (header included)
    std::int64_t produced = 0;  // content bytes delivered or skipped
    std::vector<unsigned char> scratch;  // skipped content lands here
};

TCustomZlibStream::TCustomZlibStream(TStream& stream) : FStrm(stream), FZ(std::make_unique<ZState>()) {}

TCustomZlibStream::~TCustomZlibStream() = default;

void TCustomZlibStream::Progress()
{
    if (FOnProgress)
        FOnProgress(*this);
}

// --- TCompressionStream ----------------------------------------------------------

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest) : TCustomZlibStream(dest)
{
    FZ->z.next_out = FZ->buffer;
    FZ->z.avail_out = kBufferSize;
    int r = deflateInit2(&FZ->z, ZlibLevel(level), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (ClassifyZlibResult(r) != ZlibOutcome::Progress)
        throw ECompressionError(kZlibFailure, r);
    FZ->live = true;
}

TCompressionStream::~TCompressionStream()
{
    if (FZ->live)
        deflateEnd(&FZ->z);
}

std::int64_t TCompressionStream::Write(const void* buffer, std::int64_t count)
{
    if (FFinished)
        throw ECompressionError(kInvalidOperation);
    z_stream& z = FZ->z;
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        // avail_in is 32 bits wide; feed huge writes in slices.
        const auto slice = static_cast<uInt>(std::min<std::int64_t>(left, 1 << 30));
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = slice;
        do {
            if (const int r = deflate(&z, Z_NO_FLUSH); ClassifyZlibResult(r) != ZlibOutcome::Progress)
                throw ECompressionError(kZlibFailure, r);
            // A full buffer goes out at once, even when the input is used up:
            // deflate refuses to be called with no output space.
            if (z.avail_out == 0) {
                FStrm.WriteBuffer(FZ->buffer, kBufferSize);
                z.next_out = FZ->buffer;
                z.avail_out = kBufferSize;
                Progress();
            }
        } while (z.avail_in > 0);
        in += slice;
        left -= slice;
    }
    return count;
}

std::int64_t TCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (offset == 0 && origin == soCurrent)
        return static_cast<std::int64_t>(FZ->z.total_in);
    throw ECompressionError(kInvalidOperation);
}

std::int64_t TCompressionStream::Read(void*, std::int64_t)
{
    throw ECompressionError(kInvalidOperation);
}

std::int64_t TCompressionStream::Size()
{
    throw ECompressionError(kInvalidOperation);
}

void TCompressionStream::Finish()
{
    if (FFinished)
        return;
    FFinished = true;
    z_stream& z = FZ->z;
    try {
        z.next_in = nullptr;
        z.avail_in = 0;
        for (;;) {
            const int code = deflate(&z, Z_FINISH);
            const ZlibOutcome r = ClassifyZlibResult(code);
            if (r == ZlibOutcome::Failure)
                throw ECompressionError(kZlibFailure, code);
            if (r == ZlibOutcome::StreamEnd)
                break;
            if (z.avail_out == 0) {
                FStrm.WriteBuffer(FZ->buffer, kBufferSize);
                z.next_out = FZ->buffer;
                z.avail_out = kBufferSize;
            }
        }
        FStrm.WriteBuffer(FZ->buffer, kBufferSize - z.avail_out);
    } catch (...) {
        deflateEnd(&z);
        FZ->live = false;
        throw;
    }
    deflateEnd(&z);
    FZ->live = false;
}

// --- TDecompressionStream --------------------------------------------------------

TDecompressionStream::TDecompressionStream(TStream& source) : TCustomZlibStream(source)
{
    FZ->inflater = std::make_unique<inflate_state>();
    isal_inflate_init(FZ->inflater.get());
    FZ->inflater->crc_flag = ISAL_ZLIB_NO_HDR_VER;
    FZ->inflater->next_in = FZ->buffer;
    FZ->inflater->avail_in = 0;
}

TDecompressionStream::~TDecompressionStream()
{
    try {
        if (const std::int64_t ahead = Unread(); ahead > 0)
            FStrm.Seek(-ahead, soCurrent);
    } catch (...) {
        // Releasing never throws; the source's position is then left as is.
    }
}

void TDecompressionStream::Refill()
{
    inflate_state& st = *FZ->inflater;
    const std::int64_t n = FStrm.Read(FZ->buffer, kBufferSize);
    if (n <= 0)
        throw EDecompressionError(kZlibFailure);  // the source has ended
    st.next_in = FZ->buffer;
    st.avail_in = static_cast<std::uint32_t>(n);
    Progress();
}

std::int64_t TDecompressionStream::InflateSome(unsigned char* out, std::int64_t count)
{
    inflate_state& st = *FZ->inflater;
    if (FZ->headerHave < 2) {
        if (st.avail_in == 0)
            Refill();
        FZ->header[FZ->headerHave++] = *st.next_in++;
        --st.avail_in;
        ++FZ->consumed;
        if (FZ->headerHave == 2) {
            // Deflate with a window of at most 32 KiB, a header check that
            // divides by 31, and no preset dictionary.
            if (!PlausibleZlibHeader(FZ->header[0], FZ->header[1]))
                throw EDecompressionError(kZlibFailure);
        }
        return 0;
    }
    // The inflater may hold decoded content of earlier input: it is asked
    // first, and fed only when it makes nothing.
    const std::int64_t slice = std::min<std::int64_t>(count, 1 << 30);
    st.next_out = out;
    st.avail_out = static_cast<std::uint32_t>(slice);
    const std::uint32_t before = st.avail_in;
    const int r = isal_inflate(&st);
    FZ->consumed += before - st.avail_in;
    const std::int64_t made = slice - st.avail_out;
    FZ->produced += made;
    if (r < 0 || r == ISAL_NEED_DICT)
        throw EDecompressionError(kZlibFailure, r);
    // The stream has ended once its trailer is read and the content that a
    // small read left in the inflater's own buffer has been delivered.
    if (st.block_state == ISAL_BLOCK_FINISH && st.tmp_out_processed >= st.tmp_out_valid)
        FEnded = true;
    else if (made == 0 && slice > 0) {
        if (st.avail_in == 0)
            Refill();
        else if (st.avail_in == before)
            throw EDecompressionError(kZlibFailure);  // no step forward: never loop
    }
    return made;
}

void TDecompressionStream::Inflate(unsigned char* out, std::int64_t count)
{
    std::int64_t done = 0;
    while (done < count) {
        if (FEnded)
            throw EDecompressionError(kZlibFailure);  // the zlib data has ended
        done += InflateSome(out + done, count - done);
    }
}

std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    Inflate(static_cast<unsigned char*>(buffer), count);
    return count;
}

std::int64_t TDecompressionStream::ReadUpTo(void* buffer, std::int64_t count)
{
    std::int64_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < count && !FEnded)
        done += InflateSome(out + done, count - done);
    return done;
}

std::int64_t TDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    const std::int64_t position = FZ->produced;
    std::int64_t skip;
    if (origin == soCurrent && offset >= 0)
        skip = offset;
    else if (origin == soBeginning && offset >= position)
        skip = offset - position;
    else
        throw EDecompressionError(kInvalidOperation);
    if (skip > 0 && FZ->scratch.empty())
        FZ->scratch.resize(kSkipPiece);
    while (skip > 0) {
        const std::int64_t n = std::min(skip, kSkipPiece);
        Inflate(FZ->scratch.data(), n);
        skip -= n;
    }
    return FZ->produced;
}

std::int64_t TDecompressionStream::ReadToEnd()
{
    const std::int64_t before = FZ->produced;
    if (FZ->scratch.empty())
        FZ->scratch.resize(kSkipPiece);
    while (!FEnded)
        InflateSome(FZ->scratch.data(), static_cast<std::int64_t>(FZ->scratch.size()));
    return FZ->produced - before;
}

std::int64_t TDecompressionStream::Unread() const
{
    // Whole bytes the inflater has taken into its bit buffer but not used.
    return static_cast<std::int64_t>(FZ->inflater->avail_in) + FZ->inflater->read_in_length / 8;
}

bool TDecompressionStream::InputFollows()
{
    if (Unread() > 0)
        return true;
    unsigned char probe;
    return FStrm.Read(&probe, 1) > 0;
}

std::int64_t TDecompressionStream::InputPosition() const
{
    return FZ->consumed - FZ->inflater->read_in_length / 8;
}

std::int64_t TDecompressionStream::Write(const void*, std::int64_t)
{
    throw EDecompressionError(kInvalidOperation);
}

std::int64_t TDecompressionStream::Size()
{
    throw EDecompressionError(kInvalidOperation);
}

}  // namespace zabalko
