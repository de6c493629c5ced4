/*
 * Maps each of the seven category names, compared exactly, to its compiled-in schema text, and
 * fails with an error naming the category for any other name, including a differently cased one.
 */
#include "journal/intake/schemas.h"

#include "core/quote.h"
#include "journal/intake/schema_files.h"

namespace corvane::journal::intake {

Result<std::string_view> PayloadSchemaText(std::string_view category) {
  if (category == "food") return schema_files::Food();
  if (category == "activity") return schema_files::Activity();
  if (category == "well_being") return schema_files::WellBeing();
  if (category == "measurements") return schema_files::Measurements();
  if (category == "lab_results") return schema_files::LabResults();
  if (category == "medications") return schema_files::Medications();
  if (category == "events") return schema_files::Events();
  return Error("unsupported journal category " + Quote(category));
}

}  // namespace corvane::journal::intake
