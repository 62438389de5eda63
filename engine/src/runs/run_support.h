// Pieces shared by the run bodies and the component: the release of a
// claim and the test seams the bodies call.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 5
#error "runs/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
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
