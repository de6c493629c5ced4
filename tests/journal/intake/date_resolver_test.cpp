#include "journal/intake/date_resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace corvane::journal::intake {
namespace {

// Runs each test in a European zone with daylight saving (+02:00 in winter,
// +03:00 in summer; the clocks move on 2026-03-29 and 2026-10-25) and puts the
// old TZ back afterwards.
class DateResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(DateResolverTest, Expressions) {
  const Zone plus3 = Zone::Fixed(3 * 3600);
  const Time morning = Time::Date(2026, 8, 23, 9, 0, 0, 0, plus3);
  const Time late_local = Time::Date(2026, 8, 23, 23, 30, 0, 0, Zone::Local());
  // One instant that is 2026-08-24 at +03:00 and still 2026-08-23 in UTC.
  const Time past_midnight = Time::Date(2026, 8, 24, 1, 30, 0, 0, plus3);
  // 23 hours long: a limit of midnight plus 24 hours would reach into the 30th.
  const Time spring_forward = Time::Date(2026, 3, 29, 12, 0, 0, 0, Zone::Local());
  const Time fall_back = Time::Date(2026, 10, 25, 23, 30, 0, 0, Zone::Local());
  const Time new_year = Time::Date(2027, 1, 3, 10, 0, 0, 0, plus3);
  // 29 February is still ahead; the year before has none.
  const Time leap_eve = Time::Date(2028, 2, 28, 10, 0, 0, 0, plus3);

  struct Case {
    Time reference;
    std::string expression;
    std::string want_date;  // empty when an error is expected
    bool want_explicit;
    std::string want_error;
  };
  const std::vector<Case> cases = {
      // Relative words, tested as plain substrings of the lowered text.
      {morning, "вчера", "2026-08-22", false, ""},
      {morning, "Позавчера вечером", "2026-08-21", false, ""},
      {morning, "The day before yesterday", "2026-08-21", false, ""},
      {morning, "yesterday evening", "2026-08-22", false, ""},
      {morning, "now", "2026-08-23", false, ""},
      {morning, "snow in the morning", "2026-08-23", false, ""},
      {morning, "СЕГОДНЯ утром", "2026-08-23", false, ""},
      {morning, "  this afternoon\n", "2026-08-23", false, ""},
      {new_year, "позавчера", "2027-01-01", false, ""},
      {Time::Date(2026, 1, 1, 8, 0, 0, 0, plus3), "вчера", "2025-12-31", false, ""},
      // ISO dates: a real day, not after the reference's day.
      {morning, "2026-08-21", "2026-08-21", true, ""},
      {morning, "on 2026-08-21 at noon", "2026-08-21", true, ""},
      {morning, "2026-08-23", "2026-08-23", true, ""},
      {morning, "2026-08-24", "", false, R"(invalid or future event date "2026-08-24")"},
      {morning, "2026-02-30", "", false, R"(invalid or future event date "2026-02-30")"},
      {morning, "since 2026-13-01", "", false, R"(invalid or future event date "2026-13-01")"},
      {morning, "2026-08-21x", "", false, R"(unresolved event date "2026-08-21x")"},
      // The order of the forms: ISO, then words, then day and month.
      {morning, "2026-08-21 вчера", "2026-08-21", true, ""},
      {morning, "вчера 21 августа", "2026-08-22", false, ""},
      // Day and month, with or without a year.
      {morning, "21 августа", "2026-08-21", true, ""},
      {morning, "21  АВГУСТА", "2026-08-21", true, ""},
      {morning, "утром 5 мая, после завтрака", "2026-05-05", true, ""},
      {morning, "23 августа", "2026-08-23", true, ""},
      {morning, "24 августа", "2025-08-24", true, ""},
      {morning, "21 августа 2025", "2025-08-21", true, ""},
      {morning, "29 февраля 2024", "2024-02-29", true, ""},
      {new_year, "28 декабря", "2026-12-28", true, ""},
      {morning, "24 августа 2026 года", "", false, R"(future event date "24 августа 2026")"},
      {morning, "31 сентября", "", false, R"(invalid event date "31 сентября")"},
      {morning, "0 мая", "", false, R"(invalid event date "0 мая")"},
      {morning, "29 февраля", "", false, R"(invalid event date "29 февраля")"},
      {morning, "21 авгуᲃта", "", false, R"(invalid event date "21 авгуᲃта")"},
      // Nothing to resolve; the expression is quoted as given.
      {morning, "21 August", "", false, R"(unresolved event date "21 August")"},
      {morning, "21.08.2026", "", false, R"(unresolved event date "21.08.2026")"},
      {morning, "he said \"soon\"\t", "", false, R"(unresolved event date "he said \"soon\"\t")"},
      {morning, " \t\n", "", false, "event date is missing"},
      {morning, "", "", false, "event date is missing"},
      // The limit is the end of the reference's local day, in its own zone.
      {late_local, "2026-08-23", "2026-08-23", true, ""},
      {late_local, "2026-08-24", "", false, R"(invalid or future event date "2026-08-24")"},
      {past_midnight, "2026-08-24", "2026-08-24", true, ""},
      {past_midnight, "сегодня", "2026-08-24", false, ""},
      {past_midnight.UTC(), "2026-08-24", "", false,
       R"(invalid or future event date "2026-08-24")"},
      {past_midnight.UTC(), "сегодня", "2026-08-23", false, ""},
      {spring_forward, "2026-03-30", "", false, R"(invalid or future event date "2026-03-30")"},
      {spring_forward, "30 марта", "2025-03-30", true, ""},
      {fall_back, "2026-10-25", "2026-10-25", true, ""},
      {fall_back, "вчера", "2026-10-24", false, ""},
      {leap_eve, "29 февраля", "", false, R"(invalid event date "29 февраля")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression + " at " + c.reference.FormatRFC3339());
    const Result<ResolvedDate> got = ResolveDate(c.expression, c.reference);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.has_value()) << got->Date;
      EXPECT_EQ(got.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Date, c.want_date);
    EXPECT_EQ(got->Expression, c.expression);
    EXPECT_EQ(got->Explicit, c.want_explicit);
  }
}

TEST_F(DateResolverTest, EndOfLocalDayIsInTheValuesZone) {
  const Time spring_forward = Time::Date(2026, 3, 29, 12, 0, 0, 0, Zone::Local());
  EXPECT_EQ(EndOfLocalDay(spring_forward).FormatRFC3339Nano(),
            "2026-03-29T23:59:59.999999999+03:00");
  EXPECT_EQ(EndOfLocalDay(spring_forward.UTC()).FormatRFC3339Nano(),
            "2026-03-29T23:59:59.999999999Z");
  const Time evening = Time::Date(2026, 8, 23, 21, 0, 0, 0, Zone::Fixed(-5 * 3600));
  EXPECT_EQ(EndOfLocalDay(evening).FormatRFC3339Nano(), "2026-08-23T23:59:59.999999999-05:00");
}

}  // namespace
}  // namespace corvane::journal::intake
