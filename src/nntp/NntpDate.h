#pragma once

// Dates as days since 1899-12-30 with the time of day as fraction.

#include <string>

#include "nntp/Server.h"

namespace skerry {

struct TDateParts {
  int year, month, day, hour, minute, second;
};

TDateTime EncodeDateTime(const TDateParts& p);
TDateParts DecodeDateTime(TDateTime d);
// The local date and time now.
TDateTime NowDateTime();
// "YYYYMMDD hhnnss" with a four- or two-digit year.
std::string NewgroupsDateText(TDateTime d, bool fourDigitYear);

}  // namespace skerry
