#include "core/url_escape.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(URLEscapeTest, PathKeepsSeparatorsSegmentDoesNot) {
  const struct {
    const char* text;
    const char* path;
    const char* segment;
  } cases[] = {
      {"gemini flash", "gemini%20flash", "gemini%20flash"},
      {"a/b;c,d", "a/b;c,d", "a%2Fb%3Bc%2Cd"},
      {"x?y#z%", "x%3Fy%23z%25", "x%3Fy%23z%25"},
      {"-_.~$&+:=@", "-_.~$&+:=@", "-_.~$&+:=@"},
      {"фото", "%D1%84%D0%BE%D1%82%D0%BE", "%D1%84%D0%BE%D1%82%D0%BE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeURLPath(c.text), c.path) << c.text;
    EXPECT_EQ(EscapeURLPathSegment(c.text), c.segment) << c.text;
  }
}

}  // namespace
}  // namespace corvane
