#pragma once

// Dates as days since 1899-12-30 with the time of day as fraction.

#include <string>

#include "articles/DateTime.h"  // TDateParts, DecodeDateTime
#include "nntp/Server.h"

namespace skerry {

TDateTime EncodeDateTime(const TDateParts& p);
// The local date and time now.
TDateTime NowDateTime();
// The date and time now in UTC (the clock "newgroups ... GMT" is given in).
TDateTime NowUtcDateTime();
// "YYYYMMDD hhnnss" with a four- or two-digit year.
std::string NewgroupsDateText(TDateTime d, bool fourDigitYear);

}  // namespace skerry
