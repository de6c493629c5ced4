#include "net/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/retry.h"

namespace corvane::net {
namespace {

// 1994-11-06T08:49:37Z, the example date of the HTTP standards.
constexpr std::int64_t kExample = 784111777;

TEST(HTTPDateTest, WritesUtcWithTwoDigitFields) {
  EXPECT_EQ(FormatHTTPDate(Time::FromUnix(kExample)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The zone of the time does not matter, and the fraction is dropped.
  const Time moscow = Time::Date(2026, 1, 2, 3, 4, 5, 999'000'000, Zone::Fixed(3 * 3600, "MSK"));
  EXPECT_EQ(FormatHTTPDate(moscow), "Fri, 02 Jan 2026 00:04:05 GMT");
}

// libcurl reads the three forms HTTP requires of a recipient, in any letter
// case; what it cannot read is an error, which callers take as no header.
TEST(HTTPDateTest, ReadsTheThreeFormsAndRefusesTheRest) {
  const struct {
    std::string text;
    std::optional<std::int64_t> unix;  // absent: refused
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"SUN, 06 nov 1994 08:49:37 gmt", kExample},
      {"Sun,   06 Nov 1994 8:49:37 GMT", kExample},
      {"Sun, 06 Nov 1994 11:49:37 +0300", kExample},
      {"Friday, 01-Jan-38 00:00:00 UTC", 2145916800},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> t = ParseHTTPDate(c.text);
    if (!c.unix) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().message(), "parsing time \"" + c.text + "\" as an HTTP date");
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->UnixSeconds(), *c.unix);
  }
}

TEST(HTTPDateTest, RoundTripsFormat) {
  const Time t = Time::FromUnix(1780000000, 123);
  Result<Time> back = ParseHTTPDate(FormatHTTPDate(t));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->UnixSeconds(), 1780000000);
}

// Retry-After as a date waits until then, never a negative time; one that
// cannot be read is no Retry-After at all.
TEST(HTTPDateTest, RetryAfterDate) {
  const Time now = Time::FromUnix(kExample);
  EXPECT_EQ(RetryAfterDelay("Sun, 06 Nov 1994 08:50:07 GMT", now), std::chrono::seconds(30));
  EXPECT_EQ(RetryAfterDelay("Sun, 06 Nov 1994 08:00:00 GMT", now), std::chrono::seconds(0));
  EXPECT_EQ(RetryAfterDelay("in a while", now), std::nullopt);
}

}  // namespace
}  // namespace corvane::net
