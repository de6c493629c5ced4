#ifndef CORVANE_JOURNAL_INTAKE_RESPONSE_SCHEMAS_H_
#define CORVANE_JOURNAL_INTAKE_RESPONSE_SCHEMAS_H_

#include <string_view>

#include "core/json.h"
#include "core/result.h"

// The strict JSON schemas the model's answers must follow. Every object
// lists all its properties as required, in order, and allows no others; the
// payload shapes are the compiled-in category schema files, so the model and
// the local validation agree field for field.
namespace corvane::journal::intake {

inline constexpr std::string_view kOperationSchemaName = "journal_operation_extraction";
inline constexpr std::string_view kEntrySchemaName = "journal_entry_extraction";

// The answer to operation extraction (an OperationExtraction). Fails when a
// category's schema file cannot be read or decoded.
Result<json::OrderedJson> operationResponseSchema();

// The answer to single-category classification (an Extraction): one of the
// seven payloads, or the empty object for "none".
Result<json::OrderedJson> combinedResponseSchema();

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_RESPONSE_SCHEMAS_H_
