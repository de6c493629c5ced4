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

// A configured URL's path may already be escaped: escaping it again keeps
// every escape and sub-delimiter and changes nothing a second time.
TEST(URLEscapeTest, EscapedPathKeepsEscapes) {
  EXPECT_EQ(EscapeEscapedURLPath("/a b/%41/!$&'()*+,;=:@/\xC3\xA9"),
            "/a%20b/%41/!$&'()*+,;=:@/%C3%A9");
  EXPECT_EQ(EscapeEscapedURLPath("/a%20b/%41"), "/a%20b/%41");
}

TEST(URLEscapeTest, UnescapeDecodesOrNamesTheBadEscape) {
  const struct {
    const char* escaped;
    const char* want;  // the text, or the error
  } cases[] = {
      {"/a%20b/%2F+%c3%A9", "/a b//+\xC3\xA9"}, {"/plain", "/plain"},
      {"/a%zz", "invalid URL escape \"%zz\""},  {"/a%4", "invalid URL escape \"%4\""},
      {"/%%41", "invalid URL escape \"%%4\""},  {"/ok%41%", "invalid URL escape \"%\""},
  };
  for (const auto& c : cases) {
    Result<std::string> got = UnescapeURLPath(c.escaped);
    EXPECT_EQ(got ? *got : got.error().message(), c.want) << c.escaped;
    EXPECT_EQ(HasValidURLEscapes(c.escaped), got.has_value()) << c.escaped;
  }
}

}  // namespace
}  // namespace corvane
