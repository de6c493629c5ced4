#ifndef CORVANE_CONVERSATION_TITLE_H_
#define CORVANE_CONVERSATION_TITLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

// How a conversation gets its title: from the first words the patient types,
// or from the patient's own choice. Characters are Unicode code points; a cut
// never splits one.
namespace corvane::conversation {

// The longest title a rename keeps, in characters.
inline constexpr std::size_t kMaxTitleChars = 200;

// A title made from the first patient text.
inline constexpr std::size_t kFirstWordsMaxWords = 8;
inline constexpr std::size_t kFirstWordsMaxChars = 60;

// The first words of `text` with white space collapsed: at most 8 words and
// at most 60 characters, "…" included. When words are left out, the title
// ends at a word boundary (inside the first word only when that word alone
// is too long) and "…" is appended. Empty for blank text.
std::string TitleFromFirstWords(std::string_view text);

// A title the patient chose: trimmed and cut to 200 characters. Blank fails
// with "title must not be empty".
Result<std::string> CleanTitle(std::string_view title);

// The longest prefix of `text` holding at most `max_chars` characters. A byte
// that is not well-formed UTF-8 counts as one character.
std::string_view PrefixOfChars(std::string_view text, std::size_t max_chars);

// The number of characters in `text`, counted as PrefixOfChars does.
std::size_t CharCount(std::string_view text);

}  // namespace corvane::conversation

#endif  // CORVANE_CONVERSATION_TITLE_H_
