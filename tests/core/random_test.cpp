/*
 * Checks the random identifier makers and RandomBytes. Each identifier must match its
 * lowercase-hex form and two calls must differ. A one-megabyte buffer must contain all 256 byte
 * values, and an empty span must succeed.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

namespace corvane {
namespace {

TEST(RandomTest, IdentifierForms) {
  struct Case {
    Result<std::string> (*make)();
    std::regex form;
  };
  // The UUID pattern fixes the version digit to 4 and the variant digit to 8, 9, a or b, as random
  // UUIDs require.
  const Case cases[] = {
      {NewIdentity, std::regex("^[0-9a-f]{64}$")},
      {RandomID, std::regex("^[0-9a-f]{32}$")},
      {NewUUID,
       std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")},
  };
  for (const Case& c : cases) {
    auto first = c.make();
    auto second = c.make();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, c.form)) << *first;
    EXPECT_TRUE(std::regex_match(*second, c.form)) << *second;
    EXPECT_NE(*first, *second);
  }
}

TEST(RandomTest, FillsLargeAndEmptyBuffers) {
  std::vector<unsigned char> big(1 << 20, 0);
  ASSERT_TRUE(RandomBytes(big));
  // Every byte value should turn up in a megabyte of random data.
  std::vector<bool> seen(256, false);
  for (unsigned char b : big) seen[b] = true;
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
  EXPECT_TRUE(RandomBytes({}));
}

}  // namespace
}  // namespace corvane
