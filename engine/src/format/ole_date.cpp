// Calendar arithmetic for OLE dates (proleptic Gregorian, any year), and
// the public conversions between them and Unix time.
#include "format/ole_date.h"

#include <cmath>
#include <cstdint>

#include "platform/platform.h"
#include "zabalko/vocabulary.h"

namespace zabalko {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the year before, so a leap day is the last day of
    // the shifted year and moves no other month.
    y -= m <= 2;
    // Integer division rounds toward zero, so the shift by 399 makes it a floor: year -1 gives era
    // -1 and a yoe of 399, never a negative one.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here, and (153 * month + 2) / 5 is the days before it: April gives 155 / 5
    // = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras of 146097 days and years that begin in March.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing. The last term matters on the final day of an era:
    // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

double TmToOle(const std::tm& tm)
{
    std::int64_t days = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                      static_cast<unsigned>(tm.tm_mday)) - kOleEpochDays;
    int secs = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    // The time adds forward before the epoch too: 06:00 on 29 December 1899 is -1 + 0.25 = -0.75,
    // which the floor in OleToTm takes back to day -1.
    return static_cast<double>(days) + secs / 86400.0;
}

bool OleToTm(double ole, std::tm& tm)
{
    // NaN fails neither range comparison, so isfinite must keep it from the integer cast below.
    if (!std::isfinite(ole) || ole < -657434.0 || ole > 2958466.0)
        return false;
    double whole = std::floor(ole);
    auto days = static_cast<std::int64_t>(whole);
    auto secs = static_cast<std::int64_t>(std::llround((ole - whole) * 86400.0));
    // Rounding to the nearest second can fill the day: a fraction of 0.999999 gives 86400, which
    // becomes midnight of the next day.
    if (secs >= 86400) {
        ++days;
        secs -= 86400;
    }
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days + kOleEpochDays, y, m, d);
    tm = {};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs / 60 % 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    tm.tm_isdst = -1;
    return true;
}

double UnixTimeToOleDate(std::int64_t unixSeconds)
{
    std::tm tm {};
    time_t t = static_cast<time_t>(unixSeconds);
    if (!::localtime_r(&t, &tm))
        return 0.0;
    return TmToOle(tm);
}


double StoredTime(std::int64_t unixSeconds)
{
    std::tm tm {};
    const auto t = static_cast<time_t>(unixSeconds);
    if (!::localtime_r(&t, &tm))
        return 0.0;
    const int year = tm.tm_year + 1900;
    // 0.0 doubles as "no time": UnixTimeOfStored turns it away before decoding.
    if (year < 1980 || year > 2107)
        return 0.0;
    tm.tm_sec &= ~1;
    return TmToOle(tm);
}

namespace {

// mktime of a local time, without mktime's look at the time zone file on
// every call (one stat per extracted file): the zone's offset at that
// moment, checked by converting back. Near a change of the offset (a
// local time that is skipped or repeated) mktime decides, as before.
time_t LocalToUnix(std::tm tm)
{
    const time_t asUtc = ::timegm(&tm);
    std::tm local {};
    if (asUtc == static_cast<time_t>(-1) || !::localtime_r(&asUtc, &local))
        return ::mktime(&tm);
    // The offset is a first guess, taken at the local fields read as UTC. With 3600, a local 12:00
    // becomes 11:00 UTC.
    const long offset = local.tm_gmtoff;
    const time_t t = asUtc - offset;
    const time_t dayBefore = t - 86400, dayAfter = t + 86400;
    std::tm before {}, after {};
    if (!::localtime_r(&t, &local) || !::localtime_r(&dayBefore, &before) || !::localtime_r(&dayAfter, &after) ||
        local.tm_gmtoff != offset || before.tm_gmtoff != offset || after.tm_gmtoff != offset)
        return ::mktime(&tm);
    return t;
}

}  // namespace

bool OleDateToUnixTime(double ole, std::int64_t& unixSeconds)
{
    std::tm tm {};
    if (!OleToTm(ole, tm))
        return false;
    const time_t t = LocalToUnix(tm);
    // The second before 1970 began in UTC is also -1, so it is reported as a failure.
    if (t == static_cast<time_t>(-1))
        return false;
    unixSeconds = t;
    return true;
}

std::optional<std::int64_t> UnixTimeOfStored(double ole)
{
    std::tm tm {};
    if (ole == 0.0 || !OleToTm(ole, tm))
        return std::nullopt;
    const int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2099)
        return std::nullopt;
    tm.tm_sec &= ~1;
    const time_t t = LocalToUnix(tm);
    if (t == static_cast<time_t>(-1))
        return std::nullopt;
    return t;
}

std::optional<double> FileAge(const std::string& path)
{
    const std::optional<std::int64_t> t = platform::FileMTime(path);
    if (!t)
        return std::nullopt;
    // A file whose time is readable but out of range yields 0.0, not an empty result;
    // SetFileDateTime then changes nothing for it.
    return StoredTime(*t);
}

void SetFileDateTime(const std::string& path, double ole)
{
    if (const std::optional<std::int64_t> t = UnixTimeOfStored(ole))
        platform::SetFileMTime(path, *t);
}

}  // namespace zabalko
