// The content of an archive's zlib stream as its reader takes it, from one
// of two sources that give the same bytes and the same verdicts:
//
//   TInflatedContent  one inflater from the stream's first byte to its
//                     last (a pipe, an encrypted archive, an archive
//                     without a catalogue);
//   TSpanContent      the spans between the access points of a file's
//                     catalogue, each inflated alone on one of several
//                     cores and given in order.
//
// Every byte that passes, read or skipped, goes past a tap first, which
// may throw: that is how an entry is checked before its last byte reaches
// its reader.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "codec/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zabalko/zlib_stream.h"

namespace zabalko {

class TContentStream : public TStream {
public:
    // The progress notification, with this stream as its sender.
    using TNotify = std::function<void(TStream& sender)>;
    // `at` is the content position of the first of the `len` bytes.
    using TTap = std::function<void(std::int64_t at, const unsigned char* data, std::size_t len)>;

    // Forward only: skipping passes the bytes by the tap too. Writing and
    // Size throw.
    std::int64_t Write(const void* buffer, std::int64_t count) final;
    std::int64_t Size() final;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) final;
    std::int64_t Read(void* buffer, std::int64_t count) final;
    // Reads up to `count` bytes: fewer only where the content ends (the
    // stream's checksum then checked).
    std::int64_t ReadUpTo(void* buffer, std::int64_t count);
    // Reads past the rest through the stream's end and its checksum;
    // returns how many bytes were left.
    std::int64_t ReadToEnd();
    // After ReadToEnd: the source holds more bytes after the zlib data.
    virtual bool InputFollows() = 0;
    // The byte of the source where the content being read comes from (or
    // where damage was found).
    virtual std::int64_t InputPosition() const = 0;

    void SetOnProgress(TNotify handler) { FOnProgress = std::move(handler); }
    void SetTap(TTap tap) { FTap = std::move(tap); }

protected:
    // The content position, moved by a source that jumps.
    void SetPosition(std::int64_t at) { FPosition = at; }
    // Up to `count` bytes of content into `out` (nullptr: the caller reads
    // them past, and `view` receives where they are); 0 at the end, after
    // the checksum has passed. Throws for damage.
    virtual std::int64_t Next(unsigned char* out, std::int64_t count, const unsigned char** view) = 0;
    void Notify()
    {
        if (FOnProgress)
            FOnProgress(*this);
    }

private:
    std::int64_t Take(unsigned char* out, std::int64_t count, bool exact);
    TNotify FOnProgress;
    TTap FTap;
    std::int64_t FPosition = 0;
    std::vector<unsigned char> FScratch;
};

// One TDecompressionStream over the whole stream.
class TInflatedContent final : public TContentStream {
public:
    explicit TInflatedContent(TStream& source);
    bool InputFollows() override { return FZ.InputFollows(); }
    std::int64_t InputPosition() const override { return FZ.InputPosition(); }

protected:
    std::int64_t Next(unsigned char* out, std::int64_t count, const unsigned char** view) override;

private:
    TDecompressionStream FZ;
    std::vector<unsigned char> FPiece;
};

class TSpanContent final : public TContentStream {
public:
    // A span of the stream: its bytes [Compressed, End) inflate alone to
    // Length bytes of content, ending on a block boundary, byte-aligned
    // and not final.
    struct TSpan {
        std::int64_t Compressed = 0;
        std::int64_t End = 0;
        std::int64_t Length = 0;
    };
    // The content of the file `fd`'s spans in order, then `closing` (the
    // content after the last span, known already), the whole checked
    // against `adler`, the stream's checksum. `threads` inflate ahead
    // (0 or 1: the reading thread inflates each span itself).
    TSpanContent(int fd, std::vector<TSpan> spans, std::string closing, std::uint32_t adler, int threads);
    ~TSpanContent() override;
    TSpanContent(const TSpanContent&) = delete;
    TSpanContent& operator=(const TSpanContent&) = delete;
    bool InputFollows() override { return false; }
    std::int64_t InputPosition() const override;
    // From here on, the content given is that of span `span` from its
    // first byte (the number of spans: the closing content), and the
    // position is there: the stream's checksum is then not checked. Only
    // forward.
    void JumpTo(std::size_t span);
    // The span that holds the content position `at` (the number of spans:
    // the closing content).
    std::size_t SpanOf(std::int64_t at) const;

protected:
    std::int64_t Next(unsigned char* out, std::int64_t count, const unsigned char** view) override;

private:
    // A buffer that keeps its room from span to span, in huge pages where
    // the system gives them: a span's buffers cost a page fault or two, not
    // hundreds.
    struct TUnmap {
        std::size_t Room;  // of the mapping
        void operator()(unsigned char* bytes) const;
    };
    struct TBuffer {
        std::unique_ptr<unsigned char[], TUnmap> Bytes;
        unsigned char* Take(std::size_t size);
    };
    struct TSlot {
        std::size_t Span = 0;
        enum class State { Free, Queued, Working, Done } State = State::Free;
        TBuffer In;
        TBuffer Out;
        std::uint32_t Adler = 1;
        std::int64_t FailedAt = -1;  // the byte of the file where it failed
    };
    void Inflate(TSlot& slot) const;
    void Schedule();  // queues the spans the slots can hold
    TSlot& Current();  // the slot of FSpan, inflated
    void HelperLoop();

    const int FFd;
    const std::vector<TSpan> FSpans;
    std::vector<std::int64_t> FStarts;  // each span's content start
    const std::string FClosing;
    const std::uint32_t FAdler;
    std::uint32_t FRunning = 1;  // the Adler-32 of the content given
    bool FWhole = true;          // given from the first byte: the checksum applies
    std::size_t FSpan = 0;       // the span being given
    std::int64_t FInSpan = 0;    // bytes of it given
    std::size_t FNextQueued = 0;  // the next span to queue
    std::size_t FClosingAt = 0;
    bool FEnded = false;
    std::int64_t FFailedAt = -1;
    std::vector<TSlot> FSlots;
    std::vector<std::thread> FHelpers;
    mutable std::mutex FMutex;
    std::condition_variable FWork;
    std::condition_variable FDone;
    bool FStopping = false;
};

}  // namespace zabalko
