#include "conversation/title.h"

#include <vector>

#include "core/strings.h"
#include "core/utf8.h"

namespace corvane::conversation {
namespace {

constexpr std::string_view kEllipsis = "…";

// Length of the character at text[i]; an ill-formed byte is one.
std::size_t CharLength(std::string_view text, std::size_t i) {
  char32_t rune;
  const std::size_t n = DecodeUtf8(text, i, &rune);
  return n == 0 ? 1 : n;
}

}  // namespace

std::string_view PrefixOfChars(std::string_view text, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
    end += CharLength(text, end);
  }
  return text.substr(0, end);
}

std::size_t CharCount(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++chars) i += CharLength(text, i);
  return chars;
}

std::string TitleFromFirstWords(std::string_view text) {
  const std::vector<std::string> words = SplitFields(text);
  std::string title;
  std::size_t chars = 0;
  std::size_t used = 0;
  for (; used < words.size() && used < kFirstWordsMaxWords; ++used) {
    const std::size_t more = CharCount(words[used]) + (used > 0 ? 1 : 0);
    if (chars + more > kFirstWordsMaxChars) break;
    if (used > 0) title += ' ';
    title += words[used];
    chars += more;
  }
  if (used == words.size()) return title;

  // Words are left out: make room for the ellipsis by dropping whole words,
  // or cut the first word when it is the only one and too long.
  const std::size_t budget = kFirstWordsMaxChars - CharCount(kEllipsis);
  while (chars > budget && used > 1) {
    --used;
    chars -= CharCount(words[used]) + 1;
    title.resize(title.size() - words[used].size() - 1);
  }
  if (used <= 1) {
    title = std::string(PrefixOfChars(words[0], budget));
  }
  title += kEllipsis;
  return title;
}

Result<std::string> CleanTitle(std::string_view title) {
  const std::string trimmed = TrimSpace(title);
  if (trimmed.empty()) return Error("title must not be empty");
  // Cutting may leave white space at the end; the title is trimmed again.
  return TrimSpace(PrefixOfChars(trimmed, kMaxTitleChars));
}

}  // namespace corvane::conversation
