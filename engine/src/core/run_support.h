// Pieces shared by the run bodies and the listing: the text formatting of the
// messages, the stop exception and the archive header reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zabalko/zlib_stream.h"

namespace zabalko {

// Thrown by the control step when a stop was requested; unwinds a run to its
// failure handler, which reports the aborted outcome.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// A failure of the run's own making (a file that grew too large, damaged
// header values).
class ERunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// Replaces the one "%s" of a message by `arg`.
std::string Format(const char* message, const std::string& arg);

enum class HeaderCheck { Ok, InvalidArchive, BadPassword };
enum class ReaderCheck { Ok, NoArchive, ArchiveNotFound };

struct ArchiveHeader {
    std::int32_t Count = 0;  // N
    std::int32_t Total = 0;  // T
};

// Reads the archive header through `stream`: the magic (taken as absent when
// the file has 14 bytes or fewer), the verifier (checked against `password`
// when present), N and T. Throws the stream's errors, and ERunError for a
// verifier longer than the format allows.
HeaderCheck ReadArchiveHeader(TStream& stream, std::int64_t fileSize, const std::string& password,
                              ArchiveHeader& header);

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

// One entry header as stored: the name (its length checked against the
// format's limit), attributes, time and the declared size (unchecked: each
// reader says what a negative size means to it).
struct EntryHeader {
    std::string Stored;  // Windows-1250 bytes
    std::int32_t Attr = 0;
    double Time = 0.0;
    std::int32_t Size = 0;
};
EntryHeader ReadEntryHeader(TStream& stream);

}  // namespace zabalko
