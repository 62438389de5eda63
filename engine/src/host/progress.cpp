// A run's progress as hosts show it.
#include "zabalko/progress.h"

#include <algorithm>

namespace zabalko {

double RunShare(std::int64_t archivePos, std::int64_t archiveSize, TEntryProgress entries)
{
    const std::int64_t size = std::max<std::int64_t>(archiveSize, 0);
    const std::int64_t count = std::max<std::int64_t>(entries.Count, 0);
    const std::int64_t done = std::clamp<std::int64_t>(entries.Done, 0, count);
    const double bytes = static_cast<double>(std::clamp<std::int64_t>(archivePos, 0, size));
    const double whole = static_cast<double>(size) + static_cast<double>(count) * kEntryWeight;
    if (whole <= 0.0)
        return 1.0;
    // While an entry is left, its weight is missing: the share stays below
    // 1, however far the bytes have come.
    return (bytes + static_cast<double>(done) * kEntryWeight) / whole;
}

void TRecentRate::Add(double seconds, double share, std::int64_t bytes)
{
    FSamples.push_back({seconds, share, bytes});
    // The window, and the sample just before it as its start.
    while (FSamples.size() > 2 && seconds - FSamples[1].Seconds >= FWindow)
        FSamples.pop_front();
}

double TRecentRate::BytesPerSecond() const
{
    const double span = Span();
    if (span < 1.0)
        return 0.0;
    return std::max(0.0, static_cast<double>(FSamples.back().Bytes - FSamples.front().Bytes) / span);
}

std::optional<double> TRecentRate::SecondsLeft() const
{
    const double span = Span();
    if (span < 1.0)
        return std::nullopt;
    const double moved = FSamples.back().Share - FSamples.front().Share;
    if (moved <= 0.0)
        return std::nullopt;
    return (1.0 - FSamples.back().Share) * span / moved;
}

}  // namespace zabalko
