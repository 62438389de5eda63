// OLE dates, the archive's time stamps: days since 30 December 1899, the
// fraction of a day as the time, in local time. Plain calendar arithmetic;
// nothing here asks the system anything but the local time zone.
#pragma once

#if defined(ZABALKO_LAYER) && ZABALKO_LAYER < 3
#error "format/ lies above the layer being built (the layers are in docs/design.md)"
#endif

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace zabalko {

// Broken-down local time as an OLE date.
double TmToOle(const std::tm& tm);
// Decodes an OLE date of 1 Jan 100 or later into broken-down time (tm_isdst
// -1); false for anything else.
bool OleToTm(double ole, std::tm& tm);

// The time an archive stores for a file last modified at `unixSeconds`: an
// OLE date in local time, cut to the 2-second step; 0.0 when it cannot be
// written as a DOS date (1980-2107).
double StoredTime(std::int64_t unixSeconds);
// The modification time an extracted file gets from a stored time, taken
// as local time (2-second steps, years 1980-2099 only); nothing for any
// other value, which leaves the file's time as it is.
std::optional<std::int64_t> UnixTimeOfStored(double ole);

// A file's modification time as an archive stores it; nothing when its
// status cannot be read.
std::optional<double> FileAge(const std::string& path);
// Sets a file's modification time from a stored time, as an extraction does.
void SetFileDateTime(const std::string& path, double ole);

}  // namespace zabalko
