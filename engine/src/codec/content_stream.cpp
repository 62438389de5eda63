// The two sources of an archive's content: one inflater over the whole
// stream, or the catalogue's spans inflated alone on several cores.
#include "codec/content_stream.h"

#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace zabalko {

namespace {

const char* const kInvalidOperation = "Invalid stream operation";
const char* const kZlibFailure = "error";
constexpr std::int64_t kPiece = 65536;
// Content given between two notifications, as the one inflater gives one
// per 64 KiB of input.
constexpr std::int64_t kNotifyEvery = 65536;

}  // namespace

// --- TContentStream -------------------------------------------------------------

std::int64_t TContentStream::Take(unsigned char* out, std::int64_t count, bool exact)
{
    std::int64_t done = 0;
    while (done < count) {
        const unsigned char* view = nullptr;
        unsigned char* into = out ? out + done : nullptr;
        const std::int64_t n = Next(into, out ? count - done : std::min(count - done, kPiece), &view);
        if (n == 0) {
            if (exact)
                throw EDecompressionError(kZlibFailure);  // the content has ended
            break;
        }
        if (FTap)
            FTap(FPosition, into ? into : view, static_cast<std::size_t>(n));
        FPosition += n;
        done += n;
    }
    return done;
}

std::int64_t TContentStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    return Take(static_cast<unsigned char*>(buffer), count, true);
}

std::int64_t TContentStream::ReadUpTo(void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    return Take(static_cast<unsigned char*>(buffer), count, false);
}

std::int64_t TContentStream::ReadToEnd()
{
    return Take(nullptr, INT64_MAX, false);
}

std::int64_t TContentStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (origin != soCurrent || offset < 0)
        throw EDecompressionError(kInvalidOperation);
    if (offset > 0)
        Take(nullptr, offset, true);
    return FPosition;
}

std::int64_t TContentStream::Write(const void*, std::int64_t)
{
    throw EDecompressionError(kInvalidOperation);
}

std::int64_t TContentStream::Size()
{
    throw EDecompressionError(kInvalidOperation);
}

// --- TInflatedContent -----------------------------------------------------------

TInflatedContent::TInflatedContent(TStream& source) : FZ(source)
{
    FZ.SetOnProgress([this](TCustomZlibStream&) { Notify(); });
}

std::int64_t TInflatedContent::Next(unsigned char* out, std::int64_t count, const unsigned char** view)
{
    if (!out) {
        FPiece.resize(static_cast<std::size_t>(kPiece));
        out = FPiece.data();
        count = std::min(count, kPiece);
        *view = out;
    }
    return FZ.ReadUpTo(out, count);
}

// --- TSpanContent ---------------------------------------------------------------

void TSpanContent::TUnmap::operator()(unsigned char* bytes) const
{
    ::munmap(bytes, Room);
}

unsigned char* TSpanContent::TBuffer::Take(std::size_t size)
{
    if (Bytes && size <= Bytes.get_deleter().Room)
        return Bytes.get();
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t room = (std::max<std::size_t>(size, 1) + kHuge - 1) / kHuge * kHuge;
    void* bytes = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(bytes, room, MADV_HUGEPAGE);
    Bytes = std::unique_ptr<unsigned char[], TUnmap>(static_cast<unsigned char*>(bytes), TUnmap{room});
    return Bytes.get();
}

TSpanContent::TSpanContent(int fd, std::vector<TSpan> spans, std::string closing, std::uint32_t adler, int threads)
    : FFd(fd), FSpans(std::move(spans)), FClosing(std::move(closing)), FAdler(adler)
{
    std::int64_t at = 0;
    FStarts.reserve(FSpans.size());
    for (const TSpan& span : FSpans) {
        FStarts.push_back(at);
        at += span.Length;
    }
    FStarts.push_back(at);  // where the closing content begins
    const int helpers = threads > 1 ? threads : 0;
    // Two spans per helper and the one being given: no helper idles while
    // the reader takes a span.
    FSlots.resize(helpers > 0 ? static_cast<std::size_t>(2 * helpers + 1) : 1);
    for (int i = 0; i < helpers; ++i) {
        FHelpers.emplace_back([this] { HelperLoop(); });
        platform::NameThread(FHelpers.back(), "zabalko-inflate");
    }
    Schedule();
}

TSpanContent::~TSpanContent()
{
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWork.notify_all();
    for (std::thread& t : FHelpers)
        t.join();
}

void TSpanContent::Schedule()
{
    bool queued = false;
    {
        std::lock_guard lock(FMutex);
        while (FNextQueued < FSpans.size() && FNextQueued < FSpan + FSlots.size()) {
            TSlot& slot = FSlots[FNextQueued % FSlots.size()];
            if (slot.State != TSlot::State::Free)
                break;
            slot.Span = FNextQueued++;
            slot.State = TSlot::State::Queued;
            queued = true;
        }
    }
    if (queued)
        FWork.notify_all();
}

void TSpanContent::HelperLoop()
{
    for (;;) {
        TSlot* slot = nullptr;
        {
            std::unique_lock lock(FMutex);
            // The earliest span queued first: the reader waits for it.
            const auto queued = [this] {
                TSlot* first = nullptr;
                for (TSlot& s : FSlots)
                    if (s.State == TSlot::State::Queued && (!first || s.Span < first->Span))
                        first = &s;
                return first;
            };
            FWork.wait(lock, [&] { return FStopping || (slot = queued()) != nullptr; });
            if (FStopping)
                return;
            slot->State = TSlot::State::Working;
        }
        Inflate(*slot);
        {
            std::lock_guard lock(FMutex);
            slot->State = TSlot::State::Done;
        }
        FDone.notify_all();
    }
}

void TSpanContent::Inflate(TSlot& slot) const
{
    const TSpan& span = FSpans[slot.Span];
    slot.FailedAt = -1;
    const auto inSize = static_cast<std::size_t>(span.End - span.Compressed);
    unsigned char* const in = slot.In.Take(inSize);
    for (std::size_t got = 0; got < inSize;) {
        const ssize_t n = pread(FFd, in + got, inSize - got,
                                static_cast<off_t>(span.Compressed + static_cast<std::int64_t>(got)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            slot.FailedAt = span.Compressed + static_cast<std::int64_t>(got);
            return;
        }
        got += static_cast<std::size_t>(n);
    }
    // One byte more than the span's content: a span that would give more
    // fills it.
    const auto outSize = static_cast<std::size_t>(span.Length) + 1;
    unsigned char* const out = slot.Out.Take(outSize);
    inflate_state st;
    isal_inflate_init(&st);
    st.crc_flag = IGZIP_DEFLATE;
    st.next_in = in;
    st.avail_in = static_cast<std::uint32_t>(inSize);
    st.next_out = out;
    st.avail_out = static_cast<std::uint32_t>(outSize);
    const int r = isal_inflate(&st);
    // Whole exactly at its end: every byte taken, the content's length
    // given, nothing held back, on a block boundary on a whole byte (the
    // inflater waits for the next block's header, with no bit of it), and
    // no final block. A reference back across its start is an error of
    // the inflater, which starts with no dictionary.
    const bool whole = r == ISAL_DECOMP_OK && st.avail_in == 0 && st.avail_out == 1 &&
                       st.tmp_out_valid == st.tmp_out_processed &&
                       (st.block_state == ISAL_BLOCK_NEW_HDR || st.block_state == ISAL_BLOCK_HDR) &&
                       st.read_in_length == 0 && st.tmp_in_size == 0 && st.bfinal == 0;
    if (!whole) {
        slot.FailedAt = r < 0 ? span.End - st.avail_in : span.End;
        return;
    }
    slot.Adler = isal_adler32(1, out, static_cast<std::uint64_t>(span.Length));
}

TSpanContent::TSlot& TSpanContent::Current()
{
    TSlot& slot = FSlots[FSpan % FSlots.size()];
    std::unique_lock lock(FMutex);
    if (slot.State == TSlot::State::Queued) {
        // No helper has it yet: the reader inflates it itself.
        slot.State = TSlot::State::Working;
        lock.unlock();
        Inflate(slot);
        lock.lock();
        slot.State = TSlot::State::Done;
    }
    FDone.wait(lock, [&] { return slot.State == TSlot::State::Done; });
    if (slot.FailedAt >= 0) {
        FFailedAt = slot.FailedAt;
        throw EDecompressionError(kZlibFailure);
    }
    return slot;
}

std::int64_t TSpanContent::Next(unsigned char* out, std::int64_t count, const unsigned char** view)
{
    for (;;) {
        if (FEnded)
            return 0;
        if (FSpan < FSpans.size()) {
            const TSpan& span = FSpans[FSpan];
            if (FInSpan == span.Length) {
                // The span given whole (its last bytes may still be with the
                // tap): its slot goes to the next span only now.
                {
                    TSlot& done = Current();
                    FRunning = static_cast<std::uint32_t>(
                        adler32_combine64(FRunning, done.Adler, static_cast<z_off64_t>(span.Length)));
                    std::lock_guard lock(FMutex);
                    done.State = TSlot::State::Free;
                }
                ++FSpan;
                FInSpan = 0;
                Schedule();
                continue;
            }
            const std::int64_t at = FStarts[FSpan] + FInSpan;
            if (at % kNotifyEvery == 0 || FInSpan == 0)
                Notify();
            TSlot& slot = Current();
            // Up to the next notification's place, at most.
            const std::int64_t n =
                std::min({count, span.Length - FInSpan, kNotifyEvery - at % kNotifyEvery});
            const unsigned char* from = slot.Out.Bytes.get() + FInSpan;
            if (out)
                std::memcpy(out, from, static_cast<std::size_t>(n));
            else
                *view = from;
            FInSpan += n;
            return n;
        }
        if (FClosingAt < FClosing.size()) {
            const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(FClosing.size() - FClosingAt));
            const auto* from = reinterpret_cast<const unsigned char*>(FClosing.data()) + FClosingAt;
            if (out)
                std::memcpy(out, from, static_cast<std::size_t>(n));
            else
                *view = from;
            FClosingAt += static_cast<std::size_t>(n);
            return n;
        }
        // The end: the content given whole matches the stream's checksum.
        if (FWhole) {
            const auto closingAdler = static_cast<std::uint32_t>(adler32(
                1, reinterpret_cast<const unsigned char*>(FClosing.data()), static_cast<uInt>(FClosing.size())));
            const auto whole = static_cast<std::uint32_t>(
                adler32_combine64(FRunning, closingAdler, static_cast<z_off64_t>(FClosing.size())));
            if (whole != FAdler) {
                FFailedAt = FSpans.empty() ? 0 : FSpans.back().End;
                throw EDecompressionError(kZlibFailure);
            }
        }
        FEnded = true;
        return 0;
    }
}

void TSpanContent::JumpTo(std::size_t span)
{
    if (span < FSpan || span > FSpans.size())
        throw EDecompressionError(kInvalidOperation);
    if (span == FSpan && FInSpan == 0)
        return;
    FWhole = false;
    {
        std::unique_lock lock(FMutex);
        for (TSlot& slot : FSlots) {
            if (slot.State == TSlot::State::Free || slot.Span >= span)
                continue;
            FDone.wait(lock, [&] { return slot.State != TSlot::State::Working; });
            slot.State = TSlot::State::Free;
        }
    }
    FSpan = span;
    FInSpan = 0;
    FNextQueued = std::max(FNextQueued, span);
    SetPosition(FStarts[span]);
    Schedule();
}

std::size_t TSpanContent::SpanOf(std::int64_t at) const
{
    const auto after = std::upper_bound(FStarts.begin(), FStarts.end(), at);
    const auto span = static_cast<std::size_t>(after - FStarts.begin()) - 1;
    // An empty span shares its start with the next: the last of them holds it.
    return std::min(span, FSpans.size());
}

std::int64_t TSpanContent::InputPosition() const
{
    if (FFailedAt >= 0)
        return FFailedAt;
    if (FSpan >= FSpans.size())
        return FSpans.empty() ? 0 : FSpans.back().End;
    // Within the span, as far as its content has been given.
    const TSpan& span = FSpans[FSpan];
    if (span.Length == 0)
        return span.Compressed;
    return span.Compressed + (span.End - span.Compressed) * FInSpan / span.Length;
}

}  // namespace zabalko
