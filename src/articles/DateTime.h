#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace skerry {

// A date and time as days since 30 December 1899, the time of day as the
// fraction (the form of the plug-in record's date).
using TDateTime = double;

inline constexpr TDateTime kUnixEpochDays = 25569.0;  // 1970-01-01

// The date-time of a calendar date and time; false when a part is out of range
// (year 1..9999, month 1..12, the day within the month, hour < 24, minute and
// second < 60).
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, TDateTime& out);

struct TDateParts {
  int year, month, day, hour, minute, second;
};
// The calendar fields of a date-time; one outside the years 1 to 9999, an infinity
// or NaN gives those of day 0 (1899-12-30 00:00:00).
TDateParts DecodeDateTime(TDateTime t);

// The current local time.
TDateTime NowLocal();

// The packed DOS date-time (bits 25..31 year - 1980, 21..24 month, 16..20 day,
// 11..15 hour, 5..10 minute, 0..4 seconds / 2) of a date-time; false when the
// year lies outside 1980..2107.
bool DateTimeToDos(TDateTime t, int32_t& dos);
// The packed DOS value of t, 0 when it has none.
int32_t DosOrZero(TDateTime t);
// Today at midnight (local time) as a packed DOS value.
int32_t DosToday();
// The date-time of a packed DOS value (0 for a value that names no valid date).
TDateTime DosToDateTime(int32_t dos);

// "YYYY-MM-DD hh:mm:ss".
std::string IsoDateTimeText(TDateTime t);
// The locale's short date ("%x") of a DOS value.
std::string DosShortDateText(int32_t dos);
// The calendar fields of a date-time for the C library's formatting (tm_isdst -1: unknown).
std::tm CalendarTime(TDateTime t);

}  // namespace skerry
