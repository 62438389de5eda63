// A run's progress as a host shows it: by its bytes and its entries at
// once, so that a run of many small or empty files moves, with the rate and
// the time left taken over the last few seconds of the run. The demo and the
// command line show the same figures from these.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 1
#error "zabalko/progress.h lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <deque>
#include <optional>

#include "zabalko/vocabulary.h"

namespace zabalko {

// What one entry counts for beside its content, in bytes: about what
// making a file costs against writing its bytes.
inline constexpr std::int64_t kEntryWeight = 64 * 1024;

// The share of the run done, from 0 to 1: the content's bytes (archivePos
// of archiveSize) and the entries (each kEntryWeight), together. It is 1
// only when every entry is done and the content is through.
double RunShare(std::int64_t archivePos, std::int64_t archiveSize, TEntryProgress entries);

// The rate and the time left over a recent window of the run: a change of
// pace shows within seconds, and a slow start is forgotten.
class TRecentRate {
public:
    explicit TRecentRate(double windowSeconds = 4.0) : FWindow(windowSeconds) {}

    // At `seconds` of the run (the time it was paused left out), `share` of
    // it done and `bytes` of content through.
    void Add(double seconds, double share, std::int64_t bytes);
    // Bytes of content a second; 0 until a second of the run is seen.
    double BytesPerSecond() const;
    // Seconds left at the pace of the window; none until a second of the
    // run is seen, or while nothing moves.
    std::optional<double> SecondsLeft() const;

private:
    struct TSample {
        double Seconds;
        double Share;
        std::int64_t Bytes;
    };
    double Span() const { return FSamples.size() < 2 ? 0.0 : FSamples.back().Seconds - FSamples.front().Seconds; }
    double FWindow;
    std::deque<TSample> FSamples;
};

}  // namespace zabalko
