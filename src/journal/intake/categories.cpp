/*
 * Checks category names against the fixed Categories list. IsCategory compares exactly;
 * ValidateStorageCategory trims surrounding white space first and names the trimmed text in its
 * error.
 */
#include "journal/intake/categories.h"

#include <algorithm>
#include <string>

#include "core/quote.h"
#include "core/strings.h"

namespace corvane::journal::intake {

bool IsCategory(std::string_view exact) {
  return std::find(Categories.begin(), Categories.end(), exact) != Categories.end();
}

Status ValidateStorageCategory(std::string_view category) {
  const std::string trimmed = TrimSpace(category);
  if (!IsCategory(trimmed)) return Error("unsupported journal category " + Quote(trimmed));
  return OkStatus();
}

}  // namespace corvane::journal::intake
