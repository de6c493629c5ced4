// The model's journal answers as the extractor reads them: the operation
// extraction (strict decoding, then the local rules that recompute each day),
// a draft's stored extraction, and the older one-entry extraction.
#include <string>

#include "core/json.h"
#include "core/time.h"
#include "fuzz/fuzz_input.h"
#include "journal/files/json_lines.h"
#include "journal/files/records.h"
#include "journal/intake/operations.h"
#include "journal/intake/validate.h"
#include "journal/intake/validate_operations.h"
#include "journal/ledger/ledger_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string_view text = AsText(data, size);
  const Time reference = Time::Date(2026, 8, 20, 9, 30, 0, 0, Zone::Fixed(3 * 3600));

  journal::intake::OperationExtraction extraction;
  if (json::DecodeStrict(text, &extraction)) {
    if (journal::intake::ValidateOperationExtraction(extraction, reference)) {
      for (const journal::intake::ExtractedOperation& op : extraction.Operations) {
        if (op.ResolvedDate) {
          Check(journal::files::IsDayString(*op.ResolvedDate), "a resolved day is YYYY-MM-DD");
          Check(*op.ResolvedDate <= reference.DayString(), "no operation lands in the future");
        }
      }
      // What was accepted is stored as its JSON and must read back.
      Check(journal::ledger::DecodeStoredExtraction(json::Encode(extraction.ToJson())).has_value(),
            "an accepted extraction reads back from its stored form");
    }
  }
  (void)journal::ledger::DecodeStoredExtraction(text);

  journal::files::Extraction entry;
  if (json::DecodeStrict(text, &entry)) (void)journal::intake::ValidateExtraction(entry);
  return 0;
}
