// Pieces shared by the run bodies and the component: the release of a
// claim and the test seams the bodies call.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "format/archive_format.h"
#include "handover/event_pipe.h"
#include "zabalko/zlib_stream.h"

namespace zabalko {

// Runs `release` on every way out of a run body or listing that claimed the
// component (its FRunKind goes back to 0 last, after the result is settled).
class TRunRelease {
public:
    explicit TRunRelease(std::function<void()> release) : FRelease(std::move(release)) {}
    ~TRunRelease() { FRelease(); }
    TRunRelease(const TRunRelease&) = delete;
    TRunRelease& operator=(const TRunRelease&) = delete;

private:
    std::function<void()> FRelease;
};

// A host's stream lent to a reader for as long as the host keeps it.
class TBorrowedStream final : public TStream {
public:
    explicit TBorrowedStream(TStream& stream) : FStream(stream) {}
    std::int64_t Read(void* buffer, std::int64_t count) override { return FStream.Read(buffer, count); }
    std::int64_t Write(const void* buffer, std::int64_t count) override { return FStream.Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FStream.Seek(offset, origin); }

private:
    TStream& FStream;
};

// A host's bytes in memory, read where they are (and never written).
class TMemoryView final : public TStream {
public:
    TMemoryView(const void* data, std::size_t size) : FData(static_cast<const char*>(data)), FSize(size) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        const std::size_t n = std::min(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), FSize - FAt);
        if (n > 0)
            std::memcpy(buffer, FData + FAt, n);
        FAt += n;
        return static_cast<std::int64_t>(n);
    }
    std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        const auto size = static_cast<std::int64_t>(FSize);
        const std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? static_cast<std::int64_t>(FAt) : size;
        if (base + offset < 0 || base + offset > size)
            throw EReadError();
        FAt = static_cast<std::size_t>(base + offset);
        return base + offset;
    }

private:
    const char* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

// Test seam: `hook` runs at the start of every entry that a listing or an
// extraction reads and of every file the compression's pre-pass measures,
// on the thread doing the work. Set it only while the
// component is idle; an empty function removes it.
void SetEntryHookForTesting(std::function<void()> hook);
void EntryHook();
// Test seam: `hook` runs on the worker each time a pause has taken hold,
// just before the worker waits for Resume or Stop. Set it only while the
// component is idle.
void SetHeldHookForTesting(std::function<void()> hook);
void HeldHook();
// Test seam: `hook` runs on the worker when it has taken a start request,
// before it claims the run. Set it only while the component is idle.
void SetStartHookForTesting(std::function<void()> hook);
void StartHook();


}  // namespace zabalko
