/*
 * Converts dates between calendar fields, a fractional day count and the packed DOS form, and
 * renders them as text. Encoding and decoding both pass through a whole day number counted from
 * 1970-01-01, which kUnixEpochDays shifts to the 1899 base. The DOS and text functions read a day
 * count through DecodeDateTime, so its rounding and its fallback to day 0 apply to them too. DOS
 * values are unpacked through TryEncodeDateTime, whose range checks reject impossible fields.
 */
#include "articles/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace skerry {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table; TryEncodeDateTime tests the month before it calls
// this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, so a leap day comes last: 2000-02-29 is day 365 of year 1999 and
  // yields 11016.
  y -= m <= 2;
  // Division truncates toward zero; the -399 makes negative years round down instead.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out leap days: for the last day of an era, 146096, they give 145999 / 365
  // = 399, where plain division would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  // The time is added forward even before day 0: 1899-12-29 06:00 is -1 + 0.25 = -0.75.
  out = static_cast<double>(DaysFromCivil(year, month, day)) + kUnixEpochDays +
        (hour * 3600 + minute * 60 + second) / 86400.0;
  return true;
}

TDateParts DecodeDateTime(TDateTime t) {
  TDateParts p{};
  // Values from files and servers may be anything: what lies outside the years 1 to 9999
  // (or is no number at all) reads as day 0, 30 December 1899.
  if (!(t > -693594.0 && t < 2958466.0)) t = 0;
  // Round to whole seconds first so that 12:34:55.9999 reads as 12:34:56.
  double secs = std::floor(t * 86400.0 + 0.5);
  // floor keeps the second of the day non-negative: -0.75 gives day -1 and 21600 seconds, 06:00.
  int64_t days = static_cast<int64_t>(std::floor(secs / 86400.0));
  int64_t sod = static_cast<int64_t>(secs) - days * 86400;
  CivilFromDays(days - static_cast<int64_t>(kUnixEpochDays), p.year, p.month, p.day);
  p.hour = static_cast<int>(sod / 3600);
  p.minute = static_cast<int>(sod / 60 % 60);
  p.second = static_cast<int>(sod % 60);
  return p;
}

TDateTime NowLocal() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  double local = static_cast<double>(ts.tv_sec + tm.tm_gmtoff) + ts.tv_nsec / 1e9;
  return local / 86400.0 + kUnixEpochDays;
}

bool DateTimeToDos(TDateTime t, int32_t& dos) {
  TDateParts p = DecodeDateTime(t);
  if (p.year < 1980 || p.year > 2107) return false;
  // Halving drops odd seconds: 59 is stored as 29 and reads back as 58.
  uint32_t v = static_cast<uint32_t>(p.year - 1980) << 25 | static_cast<uint32_t>(p.month) << 21 |
               static_cast<uint32_t>(p.day) << 16 | static_cast<uint32_t>(p.hour) << 11 |
               static_cast<uint32_t>(p.minute) << 5 | static_cast<uint32_t>(p.second / 2);
  // From 2044 on the top bit is set, so the result is negative.
  dos = static_cast<int32_t>(v);
  return true;
}

TDateTime DosToDateTime(int32_t dos) {
  uint32_t v = static_cast<uint32_t>(dos);
  TDateTime t = 0;
  // Seconds fields 30 and 31 would mean 60 and 62, so they void the whole value.
  if (!TryEncodeDateTime(static_cast<int>(v >> 25) + 1980, static_cast<int>(v >> 21 & 15),
                         static_cast<int>(v >> 16 & 31), static_cast<int>(v >> 11 & 31),
                         static_cast<int>(v >> 5 & 63), static_cast<int>((v & 31) * 2), t))
    return 0;
  return t;
}

std::string IsoDateTimeText(TDateTime t) {
  TDateParts p = DecodeDateTime(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return buf;
}

std::tm CalendarTime(TDateTime t) {
  const TDateParts p = DecodeDateTime(t);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  return tm;
}

std::string DosShortDateText(int32_t dos) {
  const std::tm tm = CalendarTime(DosToDateTime(dos));
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%x", &tm);
  // strftime returns 0 when the text does not fit, which gives an empty string.
  return std::string(buf, n);
}

int32_t DosOrZero(TDateTime t) {
  int32_t dos = 0;
  return DateTimeToDos(t, dos) ? dos : 0;
}

int32_t DosToday() {
  // Decoding rounds to whole seconds, so the last half second of a day already counts as tomorrow.
  TDateParts p = DecodeDateTime(NowLocal());
  TDateTime day;
  if (!TryEncodeDateTime(p.year, p.month, p.day, 0, 0, 0, day)) return 0;
  return DosOrZero(day);
}

}  // namespace skerry
