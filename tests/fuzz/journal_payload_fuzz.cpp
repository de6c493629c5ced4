// Journal payload validation, per category: the first byte picks one of the
// seven categories (or "none"), the rest is the payload as the model or a day
// file wrote it.
#include <string>

#include "fuzz/fuzz_input.h"
#include "journal/files/records.h"
#include "journal/intake/categories.h"
#include "journal/intake/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size == 0) return 0;
  const auto& categories = journal::intake::ExtractionCategories;
  const std::string category(categories[data[0] % categories.size()]);
  const std::string_view raw = AsText(data + 1, size - 1);

  Status full = journal::intake::validateParsed(category, raw);
  Result<std::string> stripped = journal::intake::stripJournalMetadata(raw);
  if (full) {
    // What passed keeps passing once its "unknown" list is stripped.
    Check(stripped.has_value(), "a valid payload strips");
    Check(static_cast<bool>(journal::intake::validateParsed(category, *stripped)),
          "a stripped valid payload stays valid");
  }
  (void)journal::intake::ValidateRequiredValues(category, raw);

  journal::files::Extraction extraction;
  extraction.Lang = "ru";
  extraction.Category = category;
  extraction.Parsed.text = std::string(raw);
  (void)journal::intake::ValidateExtraction(extraction);
  return 0;
}
