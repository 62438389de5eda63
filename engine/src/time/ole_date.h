// OLE dates, the archive's time stamps: days since 30 December 1899, the
// fraction of a day as the time, in local time. Plain calendar arithmetic;
// nothing here asks the system anything but the local time zone.
#pragma once

#include <ctime>

namespace zabalko {

// Broken-down local time as an OLE date.
double TmToOle(const std::tm& tm);
// Decodes an OLE date of 1 Jan 100 or later into broken-down time (tm_isdst
// -1); false for anything else.
bool OleToTm(double ole, std::tm& tm);

}  // namespace zabalko
