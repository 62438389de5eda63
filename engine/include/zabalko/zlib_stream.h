// The zlib stream facility that every archive is written and
// read through: a compressing stream over a destination, a decompressing one
// over a source. Both throw on failure; nothing here knows about archives.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "zabalko/zlib_stream.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zabalko/stream.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

// zlib's level for a compression level.
int ZlibLevel(TCompressionLevel level);

class TCustomZlibStream : public TStream {
public:
    using TNotifyEvent = std::function<void(TCustomZlibStream& sender)>;
    static constexpr std::int64_t kBufferSize = 65536;

    ~TCustomZlibStream() override;
    // The progress notification (see the two streams for when it fires).
    // An exception thrown by it propagates out of the stream call under way.
    void SetOnProgress(TNotifyEvent handler) { FOnProgress = std::move(handler); }

protected:
    explicit TCustomZlibStream(TStream& stream);
    void Progress();

    TStream& FStrm;
    TNotifyEvent FOnProgress;
    struct ZState;
    std::unique_ptr<ZState> FZ;
};

// Write-only. Everything written is deflated in zlib format (15-bit window,
// memory level 8, default strategy) into the destination, which receives
// the output in whole 65,536-byte buffers; the notification fires after each
// buffer has been written. Finish() writes the rest and the Adler-32 trailer;
// a stream destroyed unfinished discards its pending output quietly.
class TCompressionStream final : public TCustomZlibStream {
public:
    TCompressionStream(TCompressionLevel level, TStream& dest);
    ~TCompressionStream() override;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Uncompressed bytes taken in since creation; any other seek throws.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;  // throws
    std::int64_t Size() override;                                  // throws
    // Ends the zlib data; no notification fires here. Throws when a write
    // fails; zlib's state is freed either way.
    void Finish();

private:
    bool FFinished = false;
};

// Read-only, on ISA-L's inflater. Reads deliver exactly what is asked or
// throw "error" (damaged data, a bad header or checksum, data that ended, a
// source that ended). The notification fires each
// time the 65,536-byte input buffer is refilled from the source, after the
// refill and before the new input is inflated. Destruction moves the source
// back by the input read ahead but not consumed; the trailer is checked only
// if decompression reaches it.
class TDecompressionStream final : public TCustomZlibStream {
public:
    explicit TDecompressionStream(TStream& source);
    ~TDecompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Forward only: skipping n bytes inflates and discards them in pieces
    // of kSkipPiece bytes. Seeking back, writing and Size throw.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;  // throws
    std::int64_t Size() override;                                         // throws
    // Inflates and discards the rest of the zlib data through its end, where
    // zlib checks the Adler-32 trailer; returns how many uncompressed bytes
    // were left unread. Throws as Read does when the data is damaged, its
    // checksum does not match, or the source ends first.
    std::int64_t ReadToEnd();
    // Reads up to `count` bytes: fewer only where the zlib data ends (its
    // checksum then checked). Throws as Read does.
    std::int64_t ReadUpTo(void* buffer, std::int64_t count);
    // After ReadToEnd: true when the source holds more bytes after the zlib
    // data.
    bool InputFollows();
    // Bytes of the source inflated so far: where in the source a failure
    // was found.
    std::int64_t InputPosition() const;

    static constexpr std::int64_t kSkipPiece = 65536;

private:
    // One step: a refill, a header byte, or one call of the inflater into
    // `out`; returns the content bytes it made.
    std::int64_t InflateSome(unsigned char* out, std::int64_t count);
    void Refill();  // the next input buffer, with its notification
    std::int64_t Unread() const;  // source bytes taken in and not yet inflated
    void Inflate(unsigned char* out, std::int64_t count);  // exactly `count` or throws

    bool FEnded = false;
};

}  // namespace zabalko
