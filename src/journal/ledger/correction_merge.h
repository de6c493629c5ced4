#ifndef CORVANE_JOURNAL_LEDGER_CORRECTION_MERGE_H_
#define CORVANE_JOURNAL_LEDGER_CORRECTION_MERGE_H_

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

// How a correction is folded into the payload it corrects: named fields are
// overwritten, items are matched by name, and the open questions the
// correction answered are dropped. A correction never deletes a field.
namespace corvane::journal::ledger {

// Merges the correction object into the stored object and returns the merged
// payload as compact JSON with object members in ascending key order. Either
// text that is not a JSON object fails.
Result<std::string> MergeCorrectionPayload(std::string_view stored, std::string_view correction);

// The stored "items" list updated by the correction's "items": each
// correction element updates the stored element of the same name (trimmed,
// letter case ignored) or, when both lists hold exactly one element, that
// one; otherwise it is appended. When either value is not an array, or the
// correction is an empty array, the correction value is the result.
json::Json mergeCorrectionItems(const json::Json& stored, const json::Json& correction);

// Drops the "unknown" questions of merged whose codes the correction
// answered (meal type, amount or portion); removes "unknown" when nothing is
// left.
void ReconcileResolvedUnknowns(json::Json& merged, const json::Json& correction);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_CORRECTION_MERGE_H_
