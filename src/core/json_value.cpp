/*
 * Decides whether carried JSON text counts as empty once blanks are trimmed from both ends.
 */
#include "core/json_value.h"

#include "core/json_text.h"

namespace corvane::json {

bool RawJson::IsEmpty() const {
  const std::size_t start = text::SkipSpace(text, 0);
  std::size_t end = text.size();
  while (end > start && text::IsSpace(text[end - 1])) --end;
  const std::string_view trimmed = std::string_view(text).substr(start, end - start);
  // So "  null\n" counts as empty, while "{}" or "0" does not.
  return trimmed.empty() || trimmed == "null";
}

}  // namespace corvane::json
