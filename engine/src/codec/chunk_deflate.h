// TChunkDeflater: one zlib stream made on several cores. The content is cut
// into fixed chunks by position; each chunk is deflated on its own, primed
// with the 32 KiB of content before it, and ended byte-aligned (a sync
// flush; the last one ends the stream). Written in order after a zlib header
// and followed by the Adler-32 of the whole, the chunks are one standard
// zlib stream, and the same content gives the same bytes whatever the
// number of threads. docs/design.md describes the threads.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "codec/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zabalko/zlib_stream.h"

namespace zabalko {

class TChunkCoder;

class TChunkDeflater final : public TStream {
public:
    // `threads` compress beside the writing thread (0 or 1: the writing
    // thread compresses each chunk itself). `dest` receives the stream in
    // whole buffers of kOutBuffer bytes, as TCompressionStream's does, and
    // `onWritten` runs on the writing thread after each (none in Finish);
    // what it throws leaves Write. While `paused` holds, the helpers take no new
    // chunk.
    TChunkDeflater(TCompressionLevel level, int threads, TStream& dest, std::function<void()> onWritten,
                   const std::atomic<bool>* paused = nullptr);
    // Where a stream is taken up again: the content before it, the stream's
    // bytes before it (its zlib header included), the Adler-32 of that
    // content, and up to 32 KiB of its end that what follows may refer back
    // into (none: what follows refers back to nothing).
    struct TResume {
        std::int64_t Content = 0;
        std::int64_t Compressed = 0;
        std::uint32_t Adler = 1;
        std::vector<unsigned char> Dictionary;
    };
    // Goes on with a stream of which `dest` already holds the first
    // `resume.Compressed` bytes, ended byte-aligned and not final: no zlib
    // header is written, and the checksum at the end covers the content
    // before too.
    TChunkDeflater(TCompressionLevel level, int threads, TStream& dest, std::function<void()> onWritten,
                   const std::atomic<bool>* paused, const TResume& resume);
    // Stops the helpers (each ends the chunk it is on) and joins them;
    // output not yet written is dropped.
    ~TChunkDeflater() override;
    TChunkDeflater(const TChunkDeflater&) = delete;
    TChunkDeflater& operator=(const TChunkDeflater&) = delete;

    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Content bytes taken in so far; any other seek throws.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Read(void* buffer, std::int64_t count) override;  // throws
    std::int64_t Size() override;                                  // throws
    // Compresses and writes what is left, then the checksum.
    void Finish();
    // The same, with the stream's last block a stored one holding
    // `closing()` (at most 65,535 bytes), which is asked for once every
    // point is known: the content before it ends byte-aligned.
    void Finish(const std::function<std::string()>& closing);

    // A point of the stream: the content before it, the stream's bytes
    // before it, and the Adler-32 of that content.
    struct TPoint {
        std::int64_t Content = 0;
        std::int64_t Compressed = 0;
        std::uint32_t Adler = 1;
    };
    // Ends what was written so far byte-aligned (a sync flush) and starts
    // what follows with no dictionary: nothing after the point refers back
    // before it, so the stream may be cut there and taken up again. Gives
    // the point's number for Point().
    std::size_t Cut();
    // Writes every chunk taken in so far (the one being filled is ended
    // byte-aligned), so that every point made before is known.
    void Settle();
    // Settles, and hands what is buffered to the destination: every byte of
    // the stream so far is there, ended byte-aligned and not final.
    void Flush();
    // Right after a Cut: `length` bytes of a stream that `read` gives go
    // out as they are, a run of blocks that refer back to nothing before
    // them and end byte-aligned, not final; they inflate to `content`
    // bytes whose Adler-32 is `adler`. What follows refers back to nothing
    // before its end. `read` fills its buffer or throws.
    void AppendCompressed(const std::function<void(unsigned char* buffer, std::size_t length)>& read,
                          std::int64_t length, std::int64_t content, std::uint32_t adler);
    // The bytes go out as stored blocks of their own, between two cuts, so
    // that they stand in the stream as they are (at most kChunk bytes).
    std::size_t WriteStored(const void* data, std::size_t len);
    // A point that Cut or WriteStored made (the point before the stored
    // bytes), once the stream's bytes before it are written: after Finish,
    // or inside its closing.
    const TPoint& Point(std::size_t cut) const;
    // Chunk size: large enough that priming each chunk with its dictionary (a
    // pass over 32 KiB) and its flush cost little (256 KiB packs text 6%
    // faster than 128 KiB at clFastest), small enough that pause and stop
    // act within a few milliseconds.
    static constexpr std::size_t kChunk = 256 * 1024;
    static constexpr std::size_t kDictionary = 32 * 1024;
    static constexpr std::size_t kOutBuffer = 65536;

    // A chunk to compress: its dictionary (the 32 KiB before it), then its own bytes.
    struct TChunk {
        std::vector<unsigned char> Input;  // kDictionary + kChunk bytes
        std::size_t DictionaryLen = 0;
        std::size_t Len = 0;
        bool Last = false;
        bool Stored = false;  // goes out as it is, whatever the level
        std::uint64_t Seq = 0;  // its place among the chunks submitted
        std::vector<unsigned char> Output;
        std::uint32_t Adler = 1;  // of its own bytes
        enum class State { Free, Queued, Working, Done } State = State::Free;
        std::exception_ptr Error;
    };

private:
    void Submit(bool last);
    void WriteOldest();
    void Emit(const unsigned char* data, std::size_t len);  // through the output buffer
    void Notify();  // runs FOnWritten, marked as being in it
    void ResolvePoints(std::uint64_t seq);  // the points before chunk `seq`
    void Drain(bool last);  // WriteAll, with no notification from here on
    // Submits the chunk being filled (the last one: even empty), writes
    // every chunk, and resolves every point.
    void WriteAll(bool last);
    void End();             // the checksum, and the last buffer out
    void HelperLoop(TChunkCoder& coder);

    TStream& FDest;
    std::function<void()> FOnWritten;
    const std::atomic<bool>* FPaused;
    std::vector<TChunk> FChunks;  // a ring: filled, compressed and written in order
    std::size_t FFilling = 0;     // the chunk the writer fills (writer only)
    std::size_t FOldest = 0;      // the oldest chunk submitted and not written (writer only)
    std::size_t FInFlight = 0;    // submitted, not yet written (writer only)
    std::int64_t FTaken = 0;      // content bytes taken in (writer only)
    std::uint32_t FAdler = 1;     // of the content written out (writer only)
    std::int64_t FContentOut = 0;   // the content written out (writer only)
    std::int64_t FCompressed = 0;   // the stream's bytes emitted (writer only)
    std::uint64_t FSubmitted = 0;   // chunks submitted (writer only)
    struct TMark {
        std::uint64_t Seq = 0;  // the chunk it comes before
        bool Known = false;
        TPoint At;
    };
    std::vector<TMark> FMarks;  // (writer only)
    unsigned char FHeader[2] = {};
    bool FHeaderWritten = false;
    bool FFinished = false;
    bool FFinishing = false;
    std::vector<unsigned char> FOut;  // the output buffer (writer only)

    std::unique_ptr<TChunkCoder> FOwnCoder;  // when no helper runs
    std::vector<std::unique_ptr<TChunkCoder>> FCoders;
    std::vector<std::thread> FHelpers;
    // Guards FQueue, FStopping, FInNotification and every chunk's State,
    // Output, Adler and Error once submitted; FWork wakes helpers, FDone the writer.
    std::mutex FMutex;
    std::condition_variable FWork;
    std::condition_variable FDone;
    std::deque<std::size_t> FQueue;
    bool FStopping = false;
    bool FInNotification = false;  // the writer is inside FOnWritten
};

// The number of compressing threads a `Threads` value asks for: 0 is one
// per core.
int EffectiveThreads(int threads);

}  // namespace zabalko
