/*
 * Tests formatting times as HTTP dates and parsing the three HTTP date forms: which loose inputs
 * are accepted and which refused, how two-digit years and zone abbreviations are read, and that a
 * formatted date parses back to the same second. The parse table is a value-parameterized suite,
 * and each refused input must fail with a message quoting the text.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "core/time.h"

namespace corvane {
namespace {

// 1994-11-06T08:49:37Z, the example date of the HTTP standards.
constexpr std::int64_t kExample = 784111777;

TEST(HTTPDateTest, WritesUtcWithTwoDigitFields) {
  EXPECT_EQ(FormatHTTPDate(Time::FromUnix(kExample)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The zone of the time does not matter, and the fraction is dropped.
  const Time moscow = Time::Date(2026, 1, 2, 3, 4, 5, 999'000'000, Zone::Fixed(3 * 3600, "MSK"));
  EXPECT_EQ(FormatHTTPDate(moscow), "Fri, 02 Jan 2026 00:04:05 GMT");
}

struct ParseCase {
  std::string text;
  std::optional<std::int64_t> unix;  // absent: the text must be refused
  // Expected fraction in nanoseconds, e.g. 250000000 for ".25".
  int nanos = 0;
};

// Lets GoogleTest print a case as its input text in failure output.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class ParseHTTPDateTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHTTPDateTest, Parses) {
  const ParseCase& c = GetParam();
  Result<Time> t = ParseHTTPDate(c.text);
  if (!c.unix) {
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message(), "parsing time \"" + c.text + "\" as an HTTP date");
    return;
  }
  ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message();
  EXPECT_EQ(t->UnixSeconds(), *c.unix) << c.text;
  EXPECT_EQ(t->Nanosecond(), c.nanos) << c.text;
}

// Accepted cases show the weekday is not checked and a one-digit day passes only in the asctime
// form. Refused cases show the first form needs "GMT" in upper case, a two-digit day and a
// four-digit year, and that day, hour and minute ranges and trailing text are checked.
INSTANTIATE_TEST_SUITE_P(Table, ParseHTTPDateTest,
                         ::testing::Values(
                             // The three forms.
                             ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
                             ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
                             ParseCase{"Sun Nov  6 08:49:37 1994", kExample},
                             // Names in any case, a weekday that does not fit the date, runs of
                             // blanks, a one-digit hour and day, a fraction after the seconds.
                             ParseCase{"SUN, 06 nov 1994 08:49:37 GMT", kExample},
                             ParseCase{"Wed, 06 Nov 1994 08:49:37 GMT", kExample},
                             ParseCase{"Sun,   06 Nov 1994 8:49:37 GMT", kExample},
                             ParseCase{"Sun Nov 6 08:49:37 1994", kExample},
                             ParseCase{"Sun Nov 06 08:49:37 1994", kExample},
                             ParseCase{"Sun, 06 Nov 1994 08:49:37.25 GMT", kExample, 250'000'000},
                             // RFC 850: two-digit years from 69 are 19xx, below are 20xx; UTC,
                             // and other zone names leave the reading as it is.
                             ParseCase{"Thursday, 01-Jan-70 00:00:00 GMT", 0},
                             ParseCase{"Friday, 01-Jan-38 00:00:00 UTC", 2145916800},
                             ParseCase{"Sunday, 06-Nov-94 08:49:37 GMT+3", kExample},
                             // Refused.
                             ParseCase{"", std::nullopt},
                             ParseCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
                             ParseCase{"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
                             ParseCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
                             ParseCase{"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
                             ParseCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                             ParseCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
                             ParseCase{"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
                             ParseCase{"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
                             ParseCase{"Sunday, 06-Nov-94 08:49:37 gmt", std::nullopt},
                             ParseCase{"1994-11-06T08:49:37Z", std::nullopt}));

TEST(HTTPDateTest, MachineZoneAbbreviationGivesItsOffset) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  // A TZ rule whose standard abbreviation is EST, five hours behind UTC; tzset makes the C library
  // read the new TZ before parsing.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  Result<Time> eastern = ParseHTTPDate("Saturday, 12-Nov-94 03:49:37 EST");
  Result<Time> other = ParseHTTPDate("Saturday, 12-Nov-94 08:49:37 CET");
  // TZ is restored before any assertion, so a failing check cannot leave it changed for later
  // tests.
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // 03:49:37 EST plus five hours is 08:49:37 UTC; CET is not an abbreviation of the machine zone,
  // so its reading is kept as UTC and gives the same instant.
  const std::int64_t want = Time::Date(1994, 11, 12, 8, 49, 37, 0, Zone::Utc()).UnixSeconds();
  ASSERT_TRUE(eastern.has_value());
  EXPECT_EQ(eastern->UnixSeconds(), want);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->UnixSeconds(), want);
}

TEST(HTTPDateTest, RoundTripsFormat) {
  // The 123 nanoseconds are lost in formatting, so only whole seconds are compared.
  const Time t = Time::FromUnix(1780000000, 123);
  Result<Time> back = ParseHTTPDate(FormatHTTPDate(t));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->UnixSeconds(), 1780000000);
}

}  // namespace
}  // namespace corvane
