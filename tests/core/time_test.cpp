/*
 * Tests the Time, Zone and RFC 3339 helpers: formatting with trimmed fractions and offsets,
 * parsing and its exact error messages, calendar arithmetic that carries out-of-range fields,
 * duration arithmetic, and local-time behaviour. LocalZoneTest saves TZ in SetUp and restores it
 * in TearDown, calling tzset, so a test can switch zones with UseZone without affecting later
 * tests. POSIX-form TZ strings keep most local-zone tests independent of installed tzdata, and the
 * single named-zone test skips when tzdata is missing.
 */
#include "core/time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace corvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2024-05-31T21:30:00Z
constexpr std::int64_t kLateMay = 1717191000;

// Builds a UTC time from calendar fields. Omitted fields default to zero, and Time::Date
// normalises values that are out of range.
Time Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0) {
  return Time::Date(y, mo, d, h, mi, s, ns, Zone::Utc());
}

// Runs a test under a chosen TZ and puts the old one back afterwards.
class LocalZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only a set TZ is remembered. An unset one stays nullopt, so TearDown unsets it again.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ; without this call the restored value would not take
    // effect.
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The nano form drops trailing zeros of the fraction and omits the fraction when it is zero.
// FormatRFC3339 omits it in every row.
TEST(TimeFormatTest, FractionTrimming) {
  struct Case {
    std::int64_t nanos;
    std::string want;
  };
  const Case cases[] = {
      {0, "2024-05-31T21:30:00Z"},
      {1, "2024-05-31T21:30:00.000000001Z"},
      {120'000'000, "2024-05-31T21:30:00.12Z"},
      {999'999'999, "2024-05-31T21:30:00.999999999Z"},
      {500'000'000, "2024-05-31T21:30:00.5Z"},
  };
  for (const Case& c : cases) {
    const Time t = Time::FromUnix(kLateMay, c.nanos).UTC();
    EXPECT_EQ(t.FormatRFC3339Nano(), c.want);
    EXPECT_EQ(t.FormatRFC3339(), "2024-05-31T21:30:00Z");
  }
}

// The zero Time is the start of year 1 in UTC, not the Unix epoch. Adding a single nanosecond
// makes it non-zero, and parsing that instant gives a zero Time again.
TEST(TimeFormatTest, ZeroTime) {
  const Time zero = Time::Zero();
  EXPECT_TRUE(zero.IsZero());
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Weekday(), 1);  // 1 January of year 1 was a Monday
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_FALSE(zero.Add(nanoseconds(1)).IsZero());
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

// Offsets print as ±hh:mm. An offset under one hour keeps its minus sign, and a zero offset prints
// as Z even when the zone has a custom name.
TEST(TimeFormatTest, OffsetForms) {
  const Time t = Time::FromUnix(kLateMay, 250'000'000);
  struct Case {
    Zone zone;
    std::string want;
  };
  const Case cases[] = {
      {Zone::Fixed(5 * 3600 + 30 * 60), "2024-06-01T03:00:00.25+05:30"},
      {Zone::Fixed(-5 * 3600), "2024-05-31T16:30:00.25-05:00"},
      {Zone::Fixed(-30 * 60), "2024-05-31T21:00:00.25-00:30"},
      {Zone::Fixed(0, "GMT"), "2024-05-31T21:30:00.25Z"},
      {Zone::Utc(), "2024-05-31T21:30:00.25Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.In(c.zone).FormatRFC3339Nano(), c.want);
  }
  // 19800 s is +05:30, which moves 21:30 UTC past midnight into the next day.
  EXPECT_EQ(t.In(Zone::Fixed(19800)).DayString(), "2024-06-01");
  EXPECT_EQ(t.UTC().DayString(), "2024-05-31");
}

// Each row gives the text, its canonical re-formatting, the Unix second and the offset in seconds.
// Both -00:00 and +00:00 re-format as Z. The last row shows UnixSeconds flooring to -1 before the
// epoch rather than truncating toward zero.
TEST(TimeParseTest, RoundTrips) {
  struct Case {
    std::string text;
    std::string formatted;
    std::int64_t unix;
    int offset;
  };
  const Case cases[] = {
      {"2024-05-31T21:30:00Z", "2024-05-31T21:30:00Z", kLateMay, 0},
      {"2024-06-01T03:00:00.5+05:30", "2024-06-01T03:00:00.5+05:30", kLateMay, 19800},
      {"2024-05-31T16:30:00-05:00", "2024-05-31T16:30:00-05:00", kLateMay, -18000},
      {"2024-05-31T21:30:00-00:00", "2024-05-31T21:30:00Z", kLateMay, 0},
      {"2024-05-31T21:30:00+00:00", "2024-05-31T21:30:00Z", kLateMay, 0},
      {"2024-05-31T21:30:00.120Z", "2024-05-31T21:30:00.12Z", kLateMay, 0},
      // Digits past the ninth are dropped; a comma also works.
      {"2024-05-31T21:30:00.1234567899Z", "2024-05-31T21:30:00.123456789Z", kLateMay, 0},
      {"2024-05-31T21:30:00,5Z", "2024-05-31T21:30:00.5Z", kLateMay, 0},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1709164800, 0},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z", -1, 0},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->FormatRFC3339Nano(), c.formatted) << c.text;
    EXPECT_EQ(t->UnixSeconds(), c.unix) << c.text;
    EXPECT_EQ(t->Offset(), c.offset) << c.text;
  }
  // A parsed Z yields the zone named "UTC".
  EXPECT_EQ(ParseRFC3339("2024-05-31T21:30:00Z")->zone().name(), "UTC");
  // Equality is on the instant, whatever the zone.
  EXPECT_EQ(*ParseRFC3339("2024-06-01T03:00:00+05:30"), *ParseRFC3339("2024-05-31T21:30:00Z"));
}

// Messages take the form: parsing time "<text>": <reason>. The reason either names the field that
// is out of range or quotes the remaining text together with the layout element it failed to
// match.
TEST(TimeParseTest, Rejects) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"2023-02-30T00:00:00Z", "day out of range"},
      {"2023-02-29T00:00:00Z", "day out of range"},
      {"2023-04-31T00:00:00Z", "day out of range"},
      {"2023-00-10T00:00:00Z", "month out of range"},
      {"2023-13-01T00:00:00Z", "month out of range"},
      {"2023-01-01T24:00:00Z", "hour out of range"},
      {"2023-01-01T00:60:00Z", "minute out of range"},
      {"2023-01-01T00:00:60Z", "second out of range"},
      {"2023-01-01T00:00:00+24:00", "time zone offset out of range"},
      {"", R"(cannot parse "" as "2006")"},
      {"23-01-01T00:00:00Z", R"(cannot parse "23-01-01T00:00:00Z" as "2006")"},
      {"2023-1-01T00:00:00Z", R"(cannot parse "1-01T00:00:00Z" as "01")"},
      {"2023-01-01 00:00:00Z", R"(cannot parse " 00:00:00Z" as "T")"},
      {"2023-01-01t00:00:00Z", R"(cannot parse "t00:00:00Z" as "T")"},
      {"2023-01-01T00:00:00", R"(cannot parse "" as "Z07:00")"},
      {"2023-01-01T00:00:00z", R"(cannot parse "z" as "Z07:00")"},
      {"2023-01-01T00:00:00+0530", R"(cannot parse "+0530" as "Z07:00")"},
      {"2023-01-01T00:00:00.Z", R"(cannot parse ".Z" as "Z07:00")"},
      {"2023-01-01T00:00:00Zjunk", R"(extra text: "junk")"},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), "parsing time \"" + c.text + "\": " + c.reason);
  }
}

// Date and AddDate normalise overflow. 31 October plus one month is 31 November, which carries to
// 1 December. 31 January 2023 plus one month is 31 February, which carries three days into March.
TEST(TimeArithmeticTest, DateCarriesOutOfRangeFields) {
  struct Case {
    Time got;
    std::string want;
  };
  const Case cases[] = {
      {Utc(2023, 10, 31).AddDate(0, 1, 0), "2023-12-01T00:00:00Z"},
      {Utc(2023, 1, 31).AddDate(0, 1, 0), "2023-03-03T00:00:00Z"},
      {Utc(2024, 2, 29).AddDate(1, 0, 0), "2025-03-01T00:00:00Z"},
      {Utc(2024, 3, 1).AddDate(0, 0, -1), "2024-02-29T00:00:00Z"},
      {Utc(2024, 1, 15).AddDate(0, -13, 0), "2022-12-15T00:00:00Z"},
      {Utc(2024, 1, 32), "2024-02-01T00:00:00Z"},
      {Utc(2024, 0, 1), "2023-12-01T00:00:00Z"},
      {Utc(2024, 12, 31, 24), "2025-01-01T00:00:00Z"},
      {Utc(2024, 1, 1, 0, 0, -1), "2023-12-31T23:59:59Z"},
      {Utc(2024, 1, 1, 0, 0, 0, 1'500'000'000), "2024-01-01T00:00:01.5Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.FormatRFC3339Nano(), c.want);
  }
  // AddDate keeps the time of day, down to the nanosecond.
  const Time t = Utc(2024, 5, 31, 21, 30, 15, 7);
  EXPECT_EQ(t.AddDate(0, 1, 0).Nanosecond(), 7);
  EXPECT_EQ(t.Weekday(), 5);  // Friday
  EXPECT_EQ(t.Month(), 5);
  EXPECT_EQ(t.Hour(), 21);
  EXPECT_EQ(t.Minute(), 30);
  EXPECT_EQ(t.Second(), 15);
}

// Add and Sub take std::chrono durations. 21:30:00.8 plus 1.5 s is 21:30:02.3, and subtracting
// 800000001 ns borrows from the previous second.
TEST(TimeArithmeticTest, AddSubAndOrder) {
  const Time a = Time::FromUnix(kLateMay, 800'000'000).UTC();
  const Time b = a.Add(milliseconds(1500));
  EXPECT_EQ(b.FormatRFC3339Nano(), "2024-05-31T21:30:02.3Z");
  EXPECT_EQ(b.Sub(a), milliseconds(1500));
  EXPECT_EQ(a.Sub(b), milliseconds(-1500));
  EXPECT_EQ(a.Add(nanoseconds(-800'000'001)).FormatRFC3339Nano(), "2024-05-31T21:29:59.999999999Z");
  EXPECT_LT(a, b);
  EXPECT_GT(b, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Add(seconds(0)), a);
  // Durations that do not fit saturate.
  EXPECT_EQ(Utc(9999, 1, 1).Sub(Time::Zero()), nanoseconds::max());
  EXPECT_EQ(Time::Zero().Sub(Utc(9999, 1, 1)), nanoseconds::min());
  // UnixNanos is the Unix seconds times 1e9 plus the fraction.
  EXPECT_EQ(a.UnixNanos(), kLateMay * 1'000'000'000 + 800'000'000);
}

// FromUnix normalises a negative nanosecond into the previous second and yields a time in the
// Local zone. NowOr uses the supplied clock when given one and reads the real clock for nullptr.
TEST(TimeArithmeticTest, SystemClockAndUnix) {
  const Time t = Time::FromUnix(0, -1);
  EXPECT_EQ(t.UnixSeconds(), -1);
  EXPECT_EQ(t.Nanosecond(), 999'999'999);
  EXPECT_EQ(t.zone().name(), "Local");
  EXPECT_EQ(Time::FromUnix(10, -1).UTC().FormatRFC3339Nano(), "1970-01-01T00:00:09.999999999Z");
  EXPECT_EQ(Now().zone().name(), "Local");
  const Time fixed = Utc(2024, 1, 1);
  EXPECT_EQ(NowOr([&] { return fixed; }), fixed);
  EXPECT_NE(NowOr(nullptr), fixed);
}

TEST_F(LocalZoneTest, LocalDayAtZoneBoundary) {
  UseZone("XYZ-3");                            // POSIX form of UTC+3, no tzdata needed
  const Time late = Time::FromUnix(kLateMay);  // 21:30 UTC is 00:30 the next day
  EXPECT_EQ(late.Offset(), 3 * 3600);
  EXPECT_EQ(late.DayString(), "2024-06-01");
  EXPECT_EQ(late.UTC().DayString(), "2024-05-31");
  EXPECT_EQ(late.FormatRFC3339(), "2024-06-01T00:30:00+03:00");
  // Local midnight on 1 June is 21:00 UTC the day before, three hours behind.
  const Time midnight = Time::Date(late.Year(), late.Month(), late.Day(), 0, 0, 0, 0, late.zone());
  EXPECT_EQ(midnight.UTC().FormatRFC3339(), "2024-05-31T21:00:00Z");
  // 31 minutes earlier is 23:59 local time, still 31 May.
  EXPECT_EQ(Time::FromUnix(kLateMay - 31 * 60).DayString(), "2024-05-31");
  // LogPrefix prints local time even for a UTC value, so 21:30 UTC appears as 00:30. Likewise
  // 06:30:05 UTC appears as 09:30:05.
  EXPECT_EQ(LogPrefix(late.UTC()), "2024/06/01 00:30:00 ");
  EXPECT_EQ(LogPrefix(Time::FromUnix(kLateMay + 9 * 3600 + 5)), "2024/06/01 09:30:05 ");
}

TEST_F(LocalZoneTest, DaylightSavingTransitions) {
  // POSIX rules for US Eastern time, so no tzdata is needed either.
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  const Zone local = Zone::Local();
  struct Case {
    Time got;
    std::string want;
  };
  // The last row adds one calendar day across the spring jump: the wall time stays 12:00 while the
  // offset moves from -05:00 to -04:00.
  const Case cases[] = {
      {Time::Date(2024, 1, 15, 12, 0, 0, 0, local), "2024-01-15T12:00:00-05:00"},
      {Time::Date(2024, 7, 15, 12, 0, 0, 0, local), "2024-07-15T12:00:00-04:00"},
      // 02:30 is skipped on March 10; it lands on 01:30 standard time.
      {Time::Date(2024, 3, 10, 2, 30, 0, 0, local), "2024-03-10T01:30:00-05:00"},
      // 01:30 happens twice on November 3; the first (daylight time) is taken.
      {Time::Date(2024, 11, 3, 1, 30, 0, 0, local), "2024-11-03T01:30:00-04:00"},
      {Time::Date(2024, 3, 10, 0, 0, 0, 0, local), "2024-03-10T00:00:00-05:00"},
      {Time::Date(2024, 3, 9, 12, 0, 0, 0, local).AddDate(0, 0, 1), "2024-03-10T12:00:00-04:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.FormatRFC3339(), c.want);
  }
  // A day with the spring jump has 23 hours.
  const Time day = Time::Date(2024, 3, 10, 0, 0, 0, 0, local);
  EXPECT_EQ(day.AddDate(0, 0, 1).Sub(day), std::chrono::hours(23));
}

TEST_F(LocalZoneTest, NamedZoneWhenTzdataIsInstalled) {
  // Skips rather than fails where the zone file is absent.
  if (access("/usr/share/zoneinfo/Europe/Moscow", R_OK) != 0) {
    GTEST_SKIP() << "tzdata not installed";
  }
  UseZone("Europe/Moscow");
  EXPECT_EQ(Time::FromUnix(kLateMay).FormatRFC3339(), "2024-06-01T00:30:00+03:00");
  // Moscow kept summer time all year in 2011-2014: +04:00 in winter too.
  EXPECT_EQ(Time::Date(2012, 1, 1, 0, 0, 0, 0, Zone::Local()).FormatRFC3339(),
            "2012-01-01T00:00:00+04:00");
}

// FormatLongDateTime writes the weekday, day, month name, year and a 24-hour time in the value's
// own zone. ZoneAbbreviation comes from the zone: the TZ abbreviation for Local, "UTC" for UTC,
// and empty for an unnamed fixed offset.
TEST_F(LocalZoneTest, LongDateTimeAndZoneAbbreviation) {
  UseZone("XYZ-3");
  const Time local = Time::Date(2026, 5, 5, 9, 3, 7, 0, Zone::Local());
  EXPECT_EQ(local.FormatLongDateTime(), "Tuesday, 5 May 2026, 09:03:07");
  EXPECT_EQ(local.ZoneAbbreviation(), "XYZ");
  EXPECT_EQ(local.UTC().FormatLongDateTime(), "Tuesday, 5 May 2026, 06:03:07");
  EXPECT_EQ(local.UTC().ZoneAbbreviation(), "UTC");
  EXPECT_EQ(local.In(Zone::Fixed(-3 * 3600)).ZoneAbbreviation(), "");
  EXPECT_EQ(Utc(2026, 12, 31, 23, 59, 59).FormatLongDateTime(),
            "Thursday, 31 December 2026, 23:59:59");
}

}  // namespace
}  // namespace corvane
