// Raw deflate inflated in one piece, for the parts of an appendable archive
// read apart from its stream: its tail, and the content between an access
// point and a change.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 2
#error "codec/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zabalko/stream.h"

namespace zabalko {

// `in`, a run of raw deflate blocks that refer back to nothing before it,
// inflated whole: nothing when it is no complete run that ends byte-aligned
// at a block boundary, not final, or inflates to more than `limit` bytes.
std::optional<std::string> InflateBlocks(std::string_view in, std::size_t limit);
// `want` bytes of content inflated from the raw deflate that `file` gives
// from where it is (a block boundary that nothing after refers back
// across); `control` runs before each piece read. Nothing when the stream
// does not give them.
std::optional<std::string> InflateFrom(TStream& file, std::int64_t want, const std::function<void()>& control);

}  // namespace zabalko
