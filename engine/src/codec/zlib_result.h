// What a zlib return code means to the streams: one switch, every code
// named; and what a zlib stream's first two bytes must be.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "codec/ lies above the layer being built (the layers are in docs/design.md)"
#endif

namespace zabalko {

enum class ZlibOutcome { Progress, StreamEnd, Failure };

ZlibOutcome ClassifyZlibResult(int code);

// A zlib header as zlib takes it: deflate with a window of at most 32 KiB, a
// header check that divides by 31, and no preset dictionary.
bool PlausibleZlibHeader(unsigned cmf, unsigned flg);

}  // namespace zabalko
