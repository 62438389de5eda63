// The chunked deflater: the writer's ring of chunks, the helpers' loop and
// the coder that turns one chunk into raw deflate.
#include "codec/chunk_deflate.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/platform.h"
#include "codec/zlib_result.h"

namespace zabalko {

namespace {

const char* const kInvalidOperation = "Invalid stream operation";
const char* const kZlibFailure = "error";

// ISA-L's level for clFastest: its highest, the only one that is both far
// faster than zlib's level 1 and no larger on text and on binaries alike
// (levels 1 and 2 write up to 3% more on binaries).
constexpr int kIsalLevel = 3;
constexpr std::size_t kIsalLevelBuffer = ISAL_DEF_LVL3_DEFAULT;

// Content whose bytes are this close to uniformly spread (bits per byte,
// in a 16 KiB sample, where noise measures about 7.99) is not worth a
// deflate: it is stored.
constexpr double kStoreEntropy = 7.97;

// Order-0 entropy in bits per byte of a sample of the chunk: 16 slices of
// 1 KiB spread over it (the whole of a short chunk). A sample is enough to
// tell noise from anything deflate can use, at a sixteenth of the cost.
double SampleEntropy(const unsigned char* data, std::size_t len)
{
    constexpr std::size_t kSlices = 16;
    constexpr std::size_t kSlice = 1024;
    std::array<std::uint32_t, 256> counts{};
    std::size_t total = 0;
    auto count = [&](const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            ++counts[p[i]];
        total += n;
    };
    if (len <= kSlices * kSlice) {
        count(data, len);
    } else {
        const std::size_t step = (len - kSlice) / (kSlices - 1);
        for (std::size_t i = 0; i < kSlices; ++i)
            count(data + i * step, kSlice);
    }
    if (total == 0)
        return 0.0;
    double bits = 0.0;
    for (const std::uint32_t n : counts) {
        if (n) {
            const double p = static_cast<double>(n) / static_cast<double>(total);
            bits -= p * std::log2(p);
        }
    }
    return bits;
}

// Stored blocks of at most 65,535 bytes each; the last one of the stream
// carries the final bit. Starts and ends byte-aligned.
void StoreBlocks(const unsigned char* data, std::size_t len, bool last, std::vector<unsigned char>& out)
{
    std::size_t done = 0;
    do {
        const std::size_t n = std::min<std::size_t>(len - done, 65535);
        const bool final = last && done + n == len;
        out.push_back(final ? 1 : 0);
        out.push_back(static_cast<unsigned char>(n & 0xFF));
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(~n & 0xFF));
        out.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
        out.insert(out.end(), data + done, data + done + n);
        done += n;
    } while (done < len);
}

}  // namespace

// Deflates one chunk at a time with a state kept from chunk to chunk (zlib's
// or ISA-L's, by level). Used by one thread at a time.
class TChunkCoder {
public:
    explicit TChunkCoder(TCompressionLevel level) : FLevel(level)
    {
        if (FLevel == clFastest) {
            FIsalBuffer.resize(kIsalLevelBuffer);
        } else if (FLevel != clNone) {
            if (const int r = deflateInit2(&FZ, ZlibLevel(FLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); r != Z_OK)
                throw ECompressionError(kZlibFailure, r);
            FZLive = true;
        }
    }
    ~TChunkCoder()
    {
        if (FZLive)
            deflateEnd(&FZ);
    }
    TChunkCoder(const TChunkCoder&) = delete;
    TChunkCoder& operator=(const TChunkCoder&) = delete;

    void Compress(TChunkDeflater::TChunk& chunk)
    {
        unsigned char* data = chunk.Input.data() + chunk.DictionaryLen;
        chunk.Adler = static_cast<std::uint32_t>(adler32(1, data, static_cast<uInt>(chunk.Len)));
        chunk.Output.clear();
        if (chunk.Stored || FLevel == clNone || SampleEntropy(data, chunk.Len) > kStoreEntropy)
            StoreBlocks(data, chunk.Len, chunk.Last, chunk.Output);
        else if (FLevel == clFastest)
            IsalDeflate(chunk);
        else
            ZlibDeflate(chunk);
    }

private:
    void ZlibDeflate(TChunkDeflater::TChunk& chunk)
    {
        if (const int r = deflateReset(&FZ); ClassifyZlibResult(r) != ZlibOutcome::Progress)
            throw ECompressionError(kZlibFailure, r);
        if (chunk.DictionaryLen > 0) {
            if (const int r = deflateSetDictionary(&FZ, chunk.Input.data(), static_cast<uInt>(chunk.DictionaryLen));
                r != Z_OK)
                throw ECompressionError(kZlibFailure, r);
        }
        chunk.Output.resize(deflateBound(&FZ, static_cast<uLong>(chunk.Len)) + 16);
        FZ.next_in = chunk.Input.data() + chunk.DictionaryLen;
        FZ.avail_in = static_cast<uInt>(chunk.Len);
        FZ.next_out = chunk.Output.data();
        FZ.avail_out = static_cast<uInt>(chunk.Output.size());
        const int flush = chunk.Last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int code = deflate(&FZ, flush);
            const ZlibOutcome r = ClassifyZlibResult(code);
            if (r == ZlibOutcome::Failure)
                throw ECompressionError(kZlibFailure, code);
            if (r == ZlibOutcome::StreamEnd || (!chunk.Last && FZ.avail_out > 0))
                break;
            // Out of room (not expected with the bound): grow and go on.
            const std::size_t used = chunk.Output.size() - FZ.avail_out;
            chunk.Output.resize(chunk.Output.size() * 2);
            FZ.next_out = chunk.Output.data() + used;
            FZ.avail_out = static_cast<uInt>(chunk.Output.size() - used);
        }
        chunk.Output.resize(chunk.Output.size() - FZ.avail_out);
    }

    void IsalDeflate(TChunkDeflater::TChunk& chunk)
    {
        isal_zstream s;
        isal_deflate_init(&s);
        s.level = kIsalLevel;
        s.level_buf = FIsalBuffer.data();
        s.level_buf_size = static_cast<std::uint32_t>(FIsalBuffer.size());
        s.gzip_flag = IGZIP_DEFLATE;
        s.flush = SYNC_FLUSH;
        s.end_of_stream = chunk.Last ? 1 : 0;
        if (chunk.DictionaryLen > 0) {
            if (const int r = isal_deflate_set_dict(&s, chunk.Input.data(), static_cast<std::uint32_t>(chunk.DictionaryLen));
                r != COMP_OK)
                throw ECompressionError(kZlibFailure, r);
        }
        chunk.Output.resize(chunk.Len + chunk.Len / 8 + 1024);
        s.next_in = chunk.Input.data() + chunk.DictionaryLen;
        s.avail_in = static_cast<std::uint32_t>(chunk.Len);
        s.next_out = chunk.Output.data();
        s.avail_out = static_cast<std::uint32_t>(chunk.Output.size());
        for (;;) {
            if (const int r = isal_deflate(&s); r != COMP_OK)
                throw ECompressionError(kZlibFailure, r);
            const bool done = chunk.Last ? s.internal_state.state == ZSTATE_END
                                         : s.avail_in == 0 && s.internal_state.state == ZSTATE_NEW_HDR;
            if (done)
                break;
            if (s.avail_out == 0) {
                const std::size_t used = chunk.Output.size();
                chunk.Output.resize(used * 2);
                s.next_out = chunk.Output.data() + used;
                s.avail_out = static_cast<std::uint32_t>(chunk.Output.size() - used);
            }
        }
        chunk.Output.resize(chunk.Output.size() - s.avail_out);
    }

    TCompressionLevel FLevel;
    z_stream FZ{};
    bool FZLive = false;
    std::vector<unsigned char> FIsalBuffer;
};

int EffectiveThreads(int threads)
{
    if (threads > 0)
        return std::min(threads, 64);
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
}

TChunkDeflater::TChunkDeflater(TCompressionLevel level, int threads, TStream& dest,
                               std::function<void()> onWritten, const std::atomic<bool>* paused)
    : FDest(dest), FOnWritten(std::move(onWritten)), FPaused(paused)
{
    // The zlib header of a 32 KiB window with the level hint that zlib
    // itself writes: 0 below level 2, 2 for its default, 3 above.
    const int zlevel = ZlibLevel(level) < 0 ? 6 : ZlibLevel(level);
    const unsigned flevel = zlevel < 2 ? 0 : zlevel < 6 ? 1 : zlevel == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31 - header % 31;
    FHeader[0] = static_cast<unsigned char>(header >> 8);
    FHeader[1] = static_cast<unsigned char>(header & 0xFF);

    const int helpers = threads > 1 ? threads : 0;
    // Two chunks per helper: one being compressed, one waiting, so that no
    // helper idles while the writer fills the next.
    FChunks.resize(helpers > 0 ? static_cast<std::size_t>(2 * helpers) : 1);
    for (TChunk& c : FChunks)
        c.Input.resize(kDictionary + kChunk);
    FOut.reserve(kOutBuffer);
    if (helpers == 0) {
        FOwnCoder = std::make_unique<TChunkCoder>(level);
        return;
    }
    for (int i = 0; i < helpers; ++i)
        FCoders.push_back(std::make_unique<TChunkCoder>(level));
    // Named before any notification can run: they are the worker's helpers,
    // at its priority, not the worker.
    for (int i = 0; i < helpers; ++i) {
        FHelpers.emplace_back([this, coder = FCoders[static_cast<std::size_t>(i)].get()] { HelperLoop(*coder); });
        platform::NameThread(FHelpers.back(), "zabalko-deflate");
    }
}

TChunkDeflater::TChunkDeflater(TCompressionLevel level, int threads, TStream& dest, std::function<void()> onWritten,
                               const std::atomic<bool>* paused, const TResume& resume)
    : TChunkDeflater(level, threads, dest, std::move(onWritten), paused)
{
    FHeaderWritten = true;
    FTaken = FContentOut = resume.Content;
    FCompressed = resume.Compressed;
    FAdler = resume.Adler;
    TChunk& first = FChunks[FFilling];
    first.DictionaryLen = std::min(resume.Dictionary.size(), kDictionary);
    if (first.DictionaryLen > 0)
        std::memcpy(first.Input.data(), resume.Dictionary.data() + resume.Dictionary.size() - first.DictionaryLen,
                    first.DictionaryLen);
}

TChunkDeflater::~TChunkDeflater()
{
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        FQueue.clear();
    }
    FWork.notify_all();
    for (std::thread& t : FHelpers)
        t.join();
}

void TChunkDeflater::HelperLoop(TChunkCoder& coder)
{
    for (;;) {
        std::size_t index;
        {
            std::unique_lock lock(FMutex);
            // A writer held by a pause inside its notification holds the
            // helpers too, once they have ended the chunk they were on.
            FWork.wait(lock, [this] {
                return FStopping || (!FQueue.empty() && !(FInNotification && FPaused && FPaused->load()));
            });
            if (FStopping)
                return;
            index = FQueue.front();
            FQueue.pop_front();
            FChunks[index].State = TChunk::State::Working;
        }
        TChunk& chunk = FChunks[index];
        std::exception_ptr error;
        try {
            coder.Compress(chunk);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(FMutex);
            chunk.Error = error;
            chunk.State = TChunk::State::Done;
        }
        FDone.notify_all();
    }
}

std::int64_t TChunkDeflater::Write(const void* buffer, std::int64_t count)
{
    if (FFinished)
        throw ECompressionError(kInvalidOperation);
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        TChunk& chunk = FChunks[FFilling];
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(left), kChunk - chunk.Len);
        std::memcpy(chunk.Input.data() + chunk.DictionaryLen + chunk.Len, in, n);
        chunk.Len += n;
        FTaken += static_cast<std::int64_t>(n);
        in += n;
        left -= static_cast<std::int64_t>(n);
        if (chunk.Len == kChunk)
            Submit(false);
    }
    return count < 0 ? 0 : count;
}

void TChunkDeflater::Submit(bool last)
{
    TChunk& chunk = FChunks[FFilling];
    chunk.Last = last;
    chunk.Seq = FSubmitted++;
    ++FInFlight;
    if (FHelpers.empty()) {
        chunk.State = TChunk::State::Working;
        FOwnCoder->Compress(chunk);
        chunk.State = TChunk::State::Done;
    } else {
        {
            std::lock_guard lock(FMutex);
            chunk.State = TChunk::State::Queued;
            FQueue.push_back(FFilling);
        }
        FWork.notify_one();
    }
    if (last)
        return;
    // The next chunk's dictionary is the end of this one's content (and of the
    // dictionary before it, for a chunk shorter than 32 KiB).
    const std::size_t next = (FFilling + 1) % FChunks.size();
    while (FInFlight == FChunks.size())
        WriteOldest();
    TChunk& following = FChunks[next];
    const std::size_t have = chunk.DictionaryLen + chunk.Len;
    following.DictionaryLen = std::min(have, kDictionary);
    std::memmove(following.Input.data(), chunk.Input.data() + have - following.DictionaryLen, following.DictionaryLen);
    following.Len = 0;
    following.Stored = false;
    FFilling = next;
}

std::size_t TChunkDeflater::Cut()
{
    if (FFinished)
        throw ECompressionError(kInvalidOperation);
    if (FChunks[FFilling].Len > 0)
        Submit(false);
    FChunks[FFilling].DictionaryLen = 0;
    FMarks.push_back({.Seq = FSubmitted, .Known = false, .At = {}});
    return FMarks.size() - 1;
}

void TChunkDeflater::Settle()
{
    if (FFinished)
        throw ECompressionError(kInvalidOperation);
    WriteAll(false);
}

void TChunkDeflater::Flush()
{
    Settle();
    if (!FOut.empty()) {
        FDest.WriteBuffer(FOut.data(), static_cast<std::int64_t>(FOut.size()));
        FOut.clear();
    }
}

void TChunkDeflater::AppendCompressed(const std::function<void(unsigned char* buffer, std::size_t length)>& read,
                                      std::int64_t length, std::int64_t content, std::uint32_t adler)
{
    if (FChunks[FFilling].Len > 0 || FChunks[FFilling].DictionaryLen > 0)
        throw ECompressionError(kInvalidOperation);
    Settle();
    std::vector<unsigned char> piece(kOutBuffer);
    for (std::int64_t left = length; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size())));
        read(piece.data(), n);
        Emit(piece.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    FAdler = static_cast<std::uint32_t>(adler32_combine64(FAdler, adler, static_cast<z_off64_t>(content)));
    FTaken += content;
    FContentOut += content;
}

std::size_t TChunkDeflater::WriteStored(const void* data, std::size_t len)
{
    if (len > kChunk)
        throw ECompressionError(kInvalidOperation);
    const std::size_t point = Cut();
    TChunk& chunk = FChunks[FFilling];
    std::memcpy(chunk.Input.data(), data, len);
    chunk.Len = len;
    chunk.Stored = true;
    FTaken += static_cast<std::int64_t>(len);
    if (len > 0)
        Submit(false);
    FChunks[FFilling].DictionaryLen = 0;
    return point;
}

const TChunkDeflater::TPoint& TChunkDeflater::Point(std::size_t cut) const
{
    if (cut >= FMarks.size() || !FMarks[cut].Known)
        throw ECompressionError(kInvalidOperation);
    return FMarks[cut].At;
}

void TChunkDeflater::ResolvePoints(std::uint64_t seq)
{
    for (TMark& mark : FMarks) {
        if (!mark.Known && mark.Seq <= seq) {
            mark.Known = true;
            mark.At = {.Content = FContentOut, .Compressed = FCompressed, .Adler = FAdler};
        }
    }
}

void TChunkDeflater::WriteOldest()
{
    TChunk& chunk = FChunks[FOldest];
    if (!FHelpers.empty()) {
        std::unique_lock lock(FMutex);
        FDone.wait(lock, [&] { return chunk.State == TChunk::State::Done; });
    }
    if (chunk.Error)
        std::rethrow_exception(chunk.Error);
    if (!FHeaderWritten) {
        Emit(FHeader, 2);
        FHeaderWritten = true;
    }
    ResolvePoints(chunk.Seq);
    // Its bytes go on before it is freed: a notification that throws on the
    // way ends the run, and the destructor needs no chunk in any state. The
    // chunk keeps its buffers for the next round (no allocation per chunk).
    Emit(chunk.Output.data(), chunk.Output.size());
    FAdler = static_cast<std::uint32_t>(adler32_combine(FAdler, chunk.Adler, static_cast<z_off_t>(chunk.Len)));
    FContentOut += static_cast<std::int64_t>(chunk.Len);
    {
        std::lock_guard lock(FMutex);
        chunk.State = TChunk::State::Free;
    }
    FOldest = (FOldest + 1) % FChunks.size();
    --FInFlight;
}

void TChunkDeflater::Notify()
{
    if (FHelpers.empty()) {
        FOnWritten();
        return;
    }
    struct TLeave {
        TChunkDeflater* self;
        ~TLeave()
        {
            {
                std::lock_guard lock(self->FMutex);
                self->FInNotification = false;
            }
            // Helpers held by a pause go on.
            self->FWork.notify_all();
        }
    };
    {
        std::lock_guard lock(FMutex);
        FInNotification = true;
    }
    TLeave leave{this};
    FOnWritten();
}

void TChunkDeflater::Emit(const unsigned char* data, std::size_t len)
{
    FCompressed += static_cast<std::int64_t>(len);
    while (len > 0) {
        const std::size_t n = std::min(len, kOutBuffer - FOut.size());
        FOut.insert(FOut.end(), data, data + n);
        data += n;
        len -= n;
        if (FOut.size() == kOutBuffer) {
            FDest.WriteBuffer(FOut.data(), static_cast<std::int64_t>(FOut.size()));
            FOut.clear();
            if (FOnWritten && !FFinishing)
                Notify();
        }
    }
}

void TChunkDeflater::Drain(bool last)
{
    // The rest goes out with no notification, as the last buffer of any
    // zlib stream does.
    FFinishing = true;
    WriteAll(last);
}

void TChunkDeflater::WriteAll(bool last)
{
    if (last || FChunks[FFilling].Len > 0)
        Submit(last);
    while (FInFlight > 0)
        WriteOldest();
    if (!FHeaderWritten) {
        Emit(FHeader, 2);
        FHeaderWritten = true;
    }
    ResolvePoints(FSubmitted);
}

void TChunkDeflater::End()
{
    const unsigned char trailer[4] = {static_cast<unsigned char>(FAdler >> 24), static_cast<unsigned char>(FAdler >> 16),
                                      static_cast<unsigned char>(FAdler >> 8), static_cast<unsigned char>(FAdler)};
    Emit(trailer, 4);
    FDest.WriteBuffer(FOut.data(), static_cast<std::int64_t>(FOut.size()));
    FOut.clear();
    FFinished = true;
}

void TChunkDeflater::Finish()
{
    if (FFinished)
        return;
    Drain(true);
    End();
}

void TChunkDeflater::Finish(const std::function<std::string()>& closing)
{
    if (FFinished)
        return;
    Drain(false);
    const std::string last = closing();
    if (last.size() > 65535)
        throw ECompressionError(kInvalidOperation);
    std::vector<unsigned char> block;
    StoreBlocks(reinterpret_cast<const unsigned char*>(last.data()), last.size(), true, block);
    Emit(block.data(), block.size());
    FAdler = static_cast<std::uint32_t>(
        adler32(FAdler, reinterpret_cast<const unsigned char*>(last.data()), static_cast<uInt>(last.size())));
    FTaken += static_cast<std::int64_t>(last.size());
    FContentOut += static_cast<std::int64_t>(last.size());
    End();
}

std::int64_t TChunkDeflater::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (offset == 0 && origin == soCurrent)
        return FTaken;
    throw ECompressionError(kInvalidOperation);
}

std::int64_t TChunkDeflater::Read(void*, std::int64_t)
{
    throw ECompressionError(kInvalidOperation);
}

std::int64_t TChunkDeflater::Size()
{
    throw ECompressionError(kInvalidOperation);
}

}  // namespace zabalko
