/*
 * Converts between calendar fields and day numbers whose fraction is the time of day. Both clock
 * functions break the system time into fields, local or UTC, and pass them to EncodeDateTime;
 * NewgroupsDateText goes the other way through DecodeDateTime.
 */
#include "nntp/NntpDate.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace skerry {

// Days from 0000-03-01 style civil calendar computations (proleptic Gregorian).
static long DaysFromCivil(int y, int m, int d) {
  // Years start in March here, so a leap day falls at the year's end. For 1970-01-01, y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

static constexpr long kEpochOffset = 25569;  // 1970-01-01 as days since 1899-12-30

TDateTime EncodeDateTime(const TDateParts& p) {
  const double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) + kEpochOffset);
  // 18:00:00 adds 64800 / 86400.0 = 0.75.
  return days + (p.hour * 3600 + p.minute * 60 + p.second) / 86400.0;
}

TDateTime NowDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

TDateTime NowUtcDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return EncodeDateTime({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::string NewgroupsDateText(TDateTime d, bool fourDigitYear) {
  const TDateParts p = DecodeDateTime(d);
  char buf[32];
  if (fourDigitYear)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  else
    std::snprintf(buf, sizeof buf, "%02d%02d%02d %02d%02d%02d", p.year % 100, p.month, p.day, p.hour, p.minute,
                  p.second);
  return buf;
}

}  // namespace skerry
