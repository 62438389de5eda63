// What the platform's files share of their own helpers (private to the
// platform layer).
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 1
#error "platform/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zabalko::platform::detail {

// Eight random base-36 digits.
std::string RandomSuffix();
// Removes the hidden files and links that runs of this program left in the
// open folder `dirFd` when they were killed (only those beside `only`, when
// it is given). Failures are ignored.
void SweepLeftovers(int dirFd, const std::string& only = {});
// The hidden name a file or link takes beside `name` while it is not yet
// complete.
std::string HiddenName(const std::string& name);
// The parts of the relative folder `relDir` ("/"-separated), empty and "."
// ones skipped; false for a ".." part.
bool SplitFolder(std::string_view relDir, std::vector<std::string_view>& parts);
// The process's umask, read once without changing it.
mode_t ProcessUmask();
// The last part of a path.
std::string BaseOf(const std::string& path);
// A mode with the read-only attribute applied (0x01 set: no write
// permission; clear: the owner's write permission; -1: as it was).
mode_t ApplyAttr(mode_t mode, std::int32_t attr);

}  // namespace zabalko::platform::detail
