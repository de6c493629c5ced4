#include "clinicalimage/store/index_timestamp.h"

namespace corvane::clinicalimage::store {

std::string IndexTimestamp(const Time& t) { return t.UTC().FormatRFC3339Nano(); }

std::optional<std::string> IndexTimestamp(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return IndexTimestamp(*t);
}

Result<Time> ParseIndexTimestamp(std::string_view text) {
  Result<Time> t = ParseRFC3339(text);
  if (!t) return t.error();
  return t->UTC();
}

}  // namespace corvane::clinicalimage::store
