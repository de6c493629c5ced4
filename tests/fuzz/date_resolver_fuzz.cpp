// Date resolution of the patient's wording. The first byte picks the moment
// the message arrived (a few zones and days, a month end and a year start
// among them); the rest is the date expression.
#include <string>

#include "core/time.h"
#include "fuzz/fuzz_input.h"
#include "journal/files/json_lines.h"
#include "journal/intake/date_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size == 0) return 0;
  const Time references[] = {
      Time::Date(2026, 8, 20, 9, 30, 0, 0, Zone::Fixed(3 * 3600)),
      Time::Date(2026, 3, 1, 0, 0, 0, 0, Zone::Fixed(-11 * 3600)),
      Time::Date(2024, 2, 29, 23, 59, 59, 999999999, Zone::Fixed(14 * 3600)),
      Time::Date(2027, 1, 1, 0, 0, 1, 0, Zone::Utc()),
  };
  const Time& reference = references[data[0] % 4];
  const std::string_view expression = AsText(data + 1, size - 1);

  Result<journal::intake::ResolvedDate> resolved =
      journal::intake::ResolveDate(expression, reference);
  if (resolved) {
    Check(journal::files::IsDayString(resolved->Date), "a resolved day is YYYY-MM-DD");
    Check(resolved->Date <= reference.DayString(), "a resolved day is never in the future");
    Check(resolved->Expression == expression, "the expression is kept as given");
  }
  return 0;
}
