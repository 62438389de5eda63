// The zlib stream facility: buffered deflate into, and inflate out of, an
// underlying TStream, with a progress notification per buffer.
#include "zabalko/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zlib_result.h"

namespace zabalko {

namespace {
constexpr const char* kInvalidOperation = "Invalid stream operation";
constexpr const char* kZlibFailure = "error";
}  // namespace

// Folds zlib's codes into three outcomes, so the loops below only tell going on, finished and
// failed apart. Z_BUF_ERROR counts as failure, which makes it a rule for the callers that deflate
// and inflate are not called when they could make no progress.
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
EReadError::EReadError(std::string detail) : EStreamError("Stream read error", std::move(detail)) {}
EWriteError::EWriteError(std::string detail) : EStreamError("Stream write error", std::move(detail)) {}

// --- TStream ---------------------------------------------------------------------------

std::int64_t TStream::Size()
{
    // The size is found by seeking to the end, so the old position is taken first and put back
    // last; a caller in the middle of reading goes on where it was.
    const std::int64_t pos = Seek(0, soCurrent);
    const std::int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A count of zero or less asks nothing of the stream. A short read throws, and by then part of
    // the buffer may be filled and the position moved on.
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
    // The piece is no larger than the copy itself, so a short copy does not allocate a whole
    // kCopyPiece. When the source ends early ReadBuffer throws, and the pieces written before that
    // stay in this stream.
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
    // The empty braces null zlib's allocator fields, which deflateInit2 and inflateInit read; null
    // makes zlib use its own allocator.
    z_stream z {};
    bool live = false;  // deflateInit/inflateInit succeeded and End not yet called
    // Packed bytes in both directions: output waiting to go to FStrm when compressing, input read
    // from FStrm but not yet consumed when decompressing.
    unsigned char buffer[kBufferSize];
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
    // Window bits of 15, positive, ask for the zlib format with its header and checksum. If this
    // fails the constructor throws, so the destructor does not run, and live is still false.
    int r = deflateInit2(&FZ->z, ZlibLevel(level), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (ClassifyZlibResult(r) != ZlibOutcome::Progress)
        throw ECompressionError(kZlibFailure);
    FZ->live = true;
}

// Frees zlib's memory and writes nothing. Data still held by zlib or in the buffer is dropped, so
// a complete stream needs Finish to be called first.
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
        // zlib declares next_in without const by default, but deflate does not write through it. A
        // write of 2.5 GiB passes here three times, with slices of 1, 1 and 0.5 GiB.
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = slice;
        do {
            if (ClassifyZlibResult(deflate(&z, Z_NO_FLUSH)) != ZlibOutcome::Progress)
                throw ECompressionError(kZlibFailure);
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
    // Set before the work, so a Finish that failed is not tried again on a released zlib state: a
    // second call returns at once and a later Write throws.
    FFinished = true;
    z_stream& z = FZ->z;
    try {
        z.next_in = nullptr;
        z.avail_in = 0;
        for (;;) {
            const ZlibOutcome r = ClassifyZlibResult(deflate(&z, Z_FINISH));
            if (r == ZlibOutcome::Failure)
                throw ECompressionError(kZlibFailure);
            if (r == ZlibOutcome::StreamEnd)
                break;
            // With Z_FINISH, deflate reports plain progress when it ran out of output space, so
            // the full buffer goes out and the loop calls it again until the stream's end.
            if (z.avail_out == 0) {
                FStrm.WriteBuffer(FZ->buffer, kBufferSize);
                z.next_out = FZ->buffer;
                z.avail_out = kBufferSize;
            }
        }
        // The last buffer is usually part full: with 100 bytes still free, kBufferSize - 100 are
        // written. Nothing waiting gives a count of 0, which WriteBuffer ignores.
        FStrm.WriteBuffer(FZ->buffer, kBufferSize - z.avail_out);
    } catch (...) {
        deflateEnd(&z);
        // Cleared so that the destructor does not end the same zlib state a second time.
        FZ->live = false;
        throw;
    }
    deflateEnd(&z);
    FZ->live = false;
}

// --- TDecompressionStream --------------------------------------------------------

TDecompressionStream::TDecompressionStream(TStream& source) : TCustomZlibStream(source)
{
    FZ->z.next_in = FZ->buffer;
    FZ->z.avail_in = 0;
    if (ClassifyZlibResult(inflateInit(&FZ->z)) != ZlibOutcome::Progress)
        throw EDecompressionError(kZlibFailure);
    FZ->live = true;
}

TDecompressionStream::~TDecompressionStream()
{
    try {
        // The buffer reads ahead of what inflate consumes. With 300 bytes left over, the source
        // goes back by 300 and stands right behind the last byte used, where its next reader can
        // go on.
        if (FZ->z.avail_in > 0)
            FStrm.Seek(-static_cast<std::int64_t>(FZ->z.avail_in), soCurrent);
    } catch (...) {
        // Releasing never throws; the source's position is then left as is.
    }
    if (FZ->live)
        inflateEnd(&FZ->z);
}

std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count)
{
    z_stream& z = FZ->z;
    auto* out = static_cast<unsigned char*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        const auto slice = static_cast<uInt>(std::min<std::int64_t>(left, 1 << 30));
        z.next_out = out;
        z.avail_out = slice;
        // Runs until the slice is full, since one inflate call may give less than asked. Read
        // therefore gives the whole count or throws; it does not return a short count at the end
        // of the data.
        while (z.avail_out > 0) {
            if (FEnded)
                throw EDecompressionError(kZlibFailure);  // the zlib data has ended
            // Refilled only once the input is used up, because a read starts at the front of the
            // buffer and would overwrite bytes not yet consumed.
            if (z.avail_in == 0) {
                const std::int64_t n = FStrm.Read(FZ->buffer, kBufferSize);
                if (n <= 0)
                    throw EDecompressionError(kZlibFailure);  // the source has ended
                z.next_in = FZ->buffer;
                z.avail_in = static_cast<uInt>(n);
                Progress();
            }
            switch (ClassifyZlibResult(inflate(&z, Z_NO_FLUSH))) {
            case ZlibOutcome::Progress:
                break;
            case ZlibOutcome::StreamEnd:
                FEnded = true;
                break;
            case ZlibOutcome::Failure:
                throw EDecompressionError(kZlibFailure);
            }
        }
        out += slice;
        left -= slice;
    }
    return count < 0 ? 0 : count;
}

std::int64_t TDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    // Positions are in unpacked bytes and only move forward, by reading and discarding: at
    // position 100, a seek to 150 from the beginning skips 50, and one to 50 throws.
    const auto position = static_cast<std::int64_t>(FZ->z.total_out);
    std::int64_t skip;
    if (origin == soCurrent && offset >= 0)
        skip = offset;
    else if (origin == soBeginning && offset >= position)
        skip = offset - position;
    else
        throw EDecompressionError(kInvalidOperation);
    unsigned char discard[kSkipPiece];
    while (skip > 0) {
        const std::int64_t n = std::min(skip, kSkipPiece);
        ReadBuffer(discard, n);
        skip -= n;
    }
    return static_cast<std::int64_t>(FZ->z.total_out);
}

// Unpacks what is left without keeping it and returns its length. Reaching the stream's end also
// makes inflate check the checksum stored there, so damage in data nobody asked for still throws.
std::int64_t TDecompressionStream::ReadToEnd()
{
    z_stream& z = FZ->z;
    const auto before = static_cast<std::int64_t>(z.total_out);
    unsigned char discard[kSkipPiece];
    while (!FEnded) {
        z.next_out = discard;
        z.avail_out = sizeof discard;
        if (z.avail_in == 0) {
            const std::int64_t n = FStrm.Read(FZ->buffer, kBufferSize);
            if (n <= 0)
                throw EDecompressionError(kZlibFailure);  // the source has ended
            z.next_in = FZ->buffer;
            z.avail_in = static_cast<uInt>(n);
            Progress();
        }
        switch (ClassifyZlibResult(inflate(&z, Z_NO_FLUSH))) {
        case ZlibOutcome::Progress:
            break;
        case ZlibOutcome::StreamEnd:
            FEnded = true;
            break;
        case ZlibOutcome::Failure:
            throw EDecompressionError(kZlibFailure);
        }
    }
    return static_cast<std::int64_t>(z.total_out) - before;
}

bool TDecompressionStream::InputFollows()
{
    // Unused input in the buffer answers without touching the source. Otherwise one byte is read
    // from the source and not put back.
    if (FZ->z.avail_in > 0)
        return true;
    unsigned char probe;
    return FStrm.Read(&probe, 1) > 0;
}

std::int64_t TDecompressionStream::InputPosition() const
{
    // Counts the packed bytes inflate has consumed, not those read ahead into the buffer.
    return static_cast<std::int64_t>(FZ->z.total_in);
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
