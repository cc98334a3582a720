// Header date parser: zones, numeric offsets, the local offset from TZ, the
// two error-log lines, and the cursor after the value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "articles/DateTime.h"
#include "articles/SubjectParser.h"
#include "support/TempProgramDir.h"

using namespace skerry;

namespace {

// Sets TZ for one test and puts the old value back.
class TZone {
 public:
  // RefreshLocalOffset runs after each change of TZ, here and in the destructor, so the offset
  // follows the variable and no test leaves its zone to the next one.
  explicit TZone(const char* tz) {
    // Copied before setenv, which may overwrite or move the storage that getenv points into.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    RefreshLocalOffset();
  }
  ~TZone() {
    // An empty old_ means TZ was not set at all, which is not the same as set to an empty string,
    // so it is removed again.
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    RefreshLocalOffset();
  }

 private:
  std::optional<std::string> old_;
};

// Parses a private copy, as ParseDate takes a cursor into writable characters. rest receives what
// lies between the moved cursor and the end, copied out before buf goes away.
TDateTime ParseValue(const std::string& value, std::string* rest = nullptr) {
  std::string buf = value;
  char* cursor = buf.data();
  TDateTime t = ParseDate(cursor, buf.data() + buf.size());
  if (rest) *rest = std::string(cursor, buf.data() + buf.size());
  return t;
}
std::string Parse(const std::string& value, std::string* rest = nullptr) {
  return IsoDateTimeText(ParseValue(value, rest));
}
// TDateTime counts days, so 1.0 / 1440 is one minute: room for the time that passes between the
// parse and this check.
bool IsNow(TDateTime t) { return std::abs(t - NowLocal()) < 1.0 / 1440; }

}  // namespace

class ParseDateTest : public test::ProgramDirTest {};

TEST_F(ParseDateTest, ConvertsStatedTimesToLocalTime) {
  TZone utc("UTC");
  struct {
    const char* value;
    const char* local;
  } cases[] = {
      {"Sat, 01 Jan 2000 12:34:56 GMT", "2000-01-01 12:34:56"},
      {"Sat, 01 Jan 2000 12:34:56 GMT\r\n", "2000-01-01 12:34:56"},
      {"01 Jan 2000 12:34:56", "2000-01-01 12:34:56"},
      {"Tue, 15 Mar 2005 10:00:00 +0100", "2005-03-15 09:00:00"},
      {"Tue, 15 Mar 2005 10:00:00 -0530", "2005-03-15 15:30:00"},
      {"Tue, 15 Mar 2005 10:00:00 +0100 (CET)", "2005-03-15 09:00:00"},
      // The numeric zone counts; a comment after it is no zone of its own.
      {"Tue, 15 Mar 2005 10:00:00 +0200 (CEST)", "2005-03-15 08:00:00"},
      {"Tue, 15 Mar 2005 10:00:00 -0300 (BRT)", "2005-03-15 13:00:00"},
      {"Tue, 15 Mar 2005 10:00:00 +0000 (GMT)", "2005-03-15 10:00:00"},
      {"15 Mar 2005 10:00:00 EST", "2005-03-15 15:00:00"},
      {"15 Mar 2005 10:00:00 pdt", "2005-03-15 17:00:00"},
      {"15 Mar 2005 10:00:00 KST", "2005-03-15 01:00:00"},
      {"15 Mar 2005 10:00:00 UT", "2005-03-15 10:00:00"},
      {"15 Jun 05 10:00:00 GMT", "2005-06-15 10:00:00"},
      {"15 Jul 1999 10:00:00 GMT", "1999-07-15 10:00:00"},
      {"3 Aug 99 10:00:00 GMT", "1999-08-03 10:00:00"},
      {"Sat 01 Jan 2000 12:00:00 GMT", "2000-09-01 12:00:00"},  // a weekday without comma is a month
      {"01 Dec 2000 23:59:59 +9999", "2000-12-01 23:59:59"},   // no valid hhmm: no offset
  };
  // With local time at UTC the shift comes from the stated zone alone, and it is subtracted: 10:00
  // at +0100 gives 09:00, at -0530 gives 15:30.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.value), c.local) << c.value;
  EXPECT_TRUE(home.ErrorLogEntries().empty());
}

TEST_F(ParseDateTest, UsesTheLocalZoneRules) {
  // POSIX zone strings count hours west of Greenwich, so CET-1 lies one hour east. Summer time
  // starts in March, so the January noon below becomes 13:00.
  TZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(Parse("01 Jan 2000 12:00:00 GMT"), "2000-01-01 13:00:00");
}

TEST_F(ParseDateTest, LeavesTheCursorAfterTheValue) {
  TZone utc("UTC");
  std::string rest;
  // The line break and the blanks and tab after it are skipped as well, so the cursor stops at the
  // 4.
  EXPECT_EQ(Parse("01 Jan 2000 12:34:56 GMT\r\n  \t4711 next", &rest), "2000-01-01 12:34:56");
  EXPECT_EQ(rest, "4711 next");
  // A value holding only a comment yields the current time without a log entry, and the cursor
  // still moves on to the next field.
  EXPECT_TRUE(IsNow(ParseValue("(none)\r\n12 more", &rest)));
  EXPECT_EQ(rest, "12 more");
  EXPECT_TRUE(home.ErrorLogEntries().empty());
}

TEST_F(ParseDateTest, LogsWhatItCannotRead) {
  TZone utc("UTC");
  EXPECT_TRUE(IsNow(ParseValue("12:34 -0500")));
  // An unknown zone is logged but the date is kept, with no offset applied.
  EXPECT_EQ(Parse("01 Jan 2000 12:00:00 XYZ"), "2000-01-01 12:00:00");
  EXPECT_EQ(Parse("01 Jan 2000 12:00:00 foo)bar"), "2000-01-01 12:00:00");
  // Each field is readable, but February has no 31st, so the result falls back to the current
  // time.
  EXPECT_TRUE(IsNow(ParseValue("31 Feb 2000 12:00:00 GMT")));
  auto log = home.ErrorLogEntries();
  // Four parses leave one entry each, in call order, which is what the indexes below rely on.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find("): Unable to parse time \"12:34 -0500\"!"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("): Unrecognized timezone: xyz"), std::string::npos) << log[1];
  EXPECT_NE(log[2].find("): Unrecognized timezone: foo"), std::string::npos) << log[2];
  EXPECT_NE(log[3].find("Unable to parse time \"31 feb 2000 12:00:00 gmt\"!"), std::string::npos) << log[3];
}

TEST_F(ParseDateTest, RandomBytesStayInBounds) {
  std::mt19937 rng(99);
  const std::string alphabet = "0123456789 ::,,-+()abcdefghijklmnopqrstuvwxyzGMT\r\x01";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // Lengths run from 0 to 29, so the empty range is tried too.
    for (size_t i = rng() % 30; i > 0; --i) s += alphabet[rng() % alphabet.size()];
    char* cursor = s.data();
    ParseDate(cursor, s.data() + s.size());
    EXPECT_TRUE(cursor >= s.data() && cursor <= s.data() + s.size());
  }
}

// Dates read from files (cache records, headers) may be no date at all.
TEST(DosDateTime, ValuesThatAreNoDateReadAsDayZero) {
  // 3.0e6 is finite, but as days it lies some 8,200 years after 1899, past year 9999.
  for (const double t : {1e300, -1e300, std::nan(""), HUGE_VAL, 3.0e6}) {
    const TDateParts p = DecodeDateTime(t);
    EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour, p.minute, p.second}),
              (std::vector<int>{1899, 12, 30, 0, 0, 0}))
        << t;
    int32_t dos = 1;
    EXPECT_FALSE(DateTimeToDos(t, dos)) << t;
    EXPECT_EQ(DosOrZero(t), 0) << t;
  }
}

TEST(DosDateTime, RoundTripsAndRejectsWhatItCannotHold) {
  TDateTime t = 0;
  // DOS times store seconds in steps of two, so the even 56 survives the round trip.
  ASSERT_TRUE(TryEncodeDateTime(2000, 1, 1, 12, 34, 56, t));
  int32_t dos = 0;
  ASSERT_TRUE(DateTimeToDos(t, dos));
  EXPECT_EQ(IsoDateTimeText(DosToDateTime(dos)), "2000-01-01 12:34:56");
  // DOS dates begin with 1980, so this is the last day that must be refused.
  ASSERT_TRUE(TryEncodeDateTime(1979, 12, 31, 0, 0, 0, t));
  EXPECT_FALSE(DateTimeToDos(t, dos));
  EXPECT_EQ(DosToDateTime(0), 0.0);
  ASSERT_TRUE(TryEncodeDateTime(1899, 12, 30, 0, 0, 0, t));
  EXPECT_EQ(t, 0.0);
}
