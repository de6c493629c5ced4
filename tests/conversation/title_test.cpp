/*
 * Checks the two title helpers: one builds a title from the first words of free text, the other
 * cleans a title a person typed. Every first-word title must be valid UTF-8 and no longer than
 * kFirstWordsMaxChars, with lengths counted in characters, not bytes.
 */
#include "conversation/title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"

namespace corvane::conversation {
namespace {

// Concatenates piece the given number of times; zero or fewer times gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TitleFromFirstWordsTest, Cases) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // The cases keep at most eight words, join them with single spaces, and mark any cut with a
  // trailing ellipsis that counts toward the limit; a non-breaking space counts as white space,
  // and 61 x's become 59 x's plus the ellipsis, 60 characters.
  const std::vector<Case> cases = {
      {"blank", " \n\t\u00a0 ", ""},
      {"white space collapsed", "  Knee  pain\n since\tTuesday ", "Knee pain since Tuesday"},
      {"eight words kept whole", "one two three four five six seven eight",
       "one two three four five six seven eight"},
      {"ninth word left out", "one two three four five six seven eight nine",
       "one two three four five six seven eight…"},
      // Six words of 9 characters take 59 characters, the ellipsis the 60th.
      {"long words cut at a word boundary", Repeat("abcdefghi ", 8),
       "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi…"},
      // Five words fill exactly 60 characters, so the fifth gives way to the
      // ellipsis.
      {"a word dropped to make room for the ellipsis",
       Repeat("abcdefghijk ", 4) + "abcdefghijkl more",
       "abcdefghijk abcdefghijk abcdefghijk abcdefghijk…"},
      {"sixty characters fit without a cut", Repeat("x", 60), Repeat("x", 60)},
      {"one word too long is cut inside", Repeat("x", 61), Repeat("x", 59) + "…"},
      // 50 characters but 93 bytes: characters are counted, not bytes.
      {"multi-byte words counted as characters",
       "Болит левое колено после долгой прогулки по городу вчера",
       "Болит левое колено после долгой прогулки по городу…"},
      {"two-byte word cut on a character", Repeat("ж", 70), Repeat("ж", 59) + "…"},
      {"four-byte word cut on a character", Repeat("😀", 70), Repeat("😀", 59) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string title = TitleFromFirstWords(c.text);
    EXPECT_EQ(title, c.want);
    EXPECT_TRUE(IsValidUtf8(title));
    EXPECT_LE(CharCount(title), kFirstWordsMaxChars);
  }
}

TEST(CleanTitleTest, TrimsCutsAndRefusesBlank) {
  struct Case {
    std::string title;
    std::string want;  // or the error
  };
  // Titles are trimmed and then capped at 200 characters: 250 two-byte é letters come back as 200
  // letters, 400 bytes.
  const std::vector<Case> cases = {
      {"  Left knee  \n", "Left knee"},
      {" \t\n ", "title must not be empty"},
      {"", "title must not be empty"},
      {Repeat("é", 250), Repeat("é", 200)},
      // The cut falls after a blank, which is trimmed away.
      {Repeat("a", 199) + " bbb", Repeat("a", 199)},
  };
  for (const Case& c : cases) {
    Result<std::string> clean = CleanTitle(c.title);
    // A failure is compared by its message, so each case holds either the cleaned title or the
    // error text.
    EXPECT_EQ(clean ? *clean : clean.error().message(), c.want) << c.title;
  }
}

}  // namespace
}  // namespace corvane::conversation
