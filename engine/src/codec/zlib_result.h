// What a zlib return code means to the streams: one switch, every code named.
#pragma once

namespace zabalko {

enum class ZlibOutcome { Progress, StreamEnd, Failure };

ZlibOutcome ClassifyZlibResult(int code);

}  // namespace zabalko
