#include "core/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(ToLowerUnicodeTest, LowersCoveredScripts) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, WORLD 42", "hello, world 42"},
      {"ПОЗАВЧЕРА Вечером", "позавчера вечером"},
      {"ЁЖ Ѐ Џ А Я", "ёж ѐ џ а я"},
      {"Ѣ Ґ Ҁ Ӂ Ӎ Ӏ Ӑ Ӿ Ԁ Ԯ", "ѣ ґ ҁ ӂ ӎ ӏ ӑ ӿ ԁ ԯ"},
      {"ÀÉÎÕÜÞ ×ß ÿ", "àéîõüþ ×ß ÿ"},
      {"ĀĞİĲĹŁŊŸŹŽ ıĸſ", "āğiĳĺłŋÿźž ıĸſ"},
      // Simple mapping: capital sigma is always σ, never the final ς.
      {"ΑΘΗΝΑ ΣΟΦΊΑ Ά Έ Ό Ύ Ώ Ϊ", "αθηνα σοφία ά έ ό ύ ώ ϊ"},
      {"Ϗ Ϙ Ϯ ϴ Ϸ Ϲ Ϻ Ͻ Ͽ Ͱ Ϳ", "ϗ ϙ ϯ θ ϸ ϲ ϻ ͻ ͽ ͱ ϳ"},
      // Small letters and characters without case stay.
      {"вчера ΐ ς 日本 ①", "вчера ΐ ς 日本 ①"},
      // Each byte of an ill-formed sequence becomes U+FFFD.
      {"A\xff"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
      {"Я\xD0", "я\xEF\xBF\xBD"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLowerUnicode(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace corvane
