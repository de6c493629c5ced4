// RFC 3339 dates, as timestamps in records arrive.
#include <string>

#include "core/time.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string_view text = AsText(data, size);

  if (Result<Time> t = ParseRFC3339(text)) {
    // What we write for a parsed time must parse back to the same instant.
    Result<Time> again = ParseRFC3339(t->FormatRFC3339Nano());
    Check(again.has_value(), "a formatted time parses");
    Check(*again == *t, "a formatted time keeps its instant");
    (void)t->DayString();
    (void)t->FormatLongDateTime();
  }
  return 0;
}
