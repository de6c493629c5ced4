#include "journal/intake/validate_operations.h"

#include "core/json.h"
#include "core/quote.h"
#include "core/strings.h"
#include "journal/intake/categories.h"
#include "journal/intake/date_resolver.h"
#include "journal/intake/validate.h"

namespace corvane::journal::intake {
namespace {

// A move's destination is a day the patient names, held to the same rules
// as the event day: a real calendar day, not in the future. There is no
// message day to fall back on, so a destination we cannot read refuses the
// whole answer rather than moving the entry somewhere the patient never said.
Status ResolveDestination(ExtractedOperation& op, const Time& reference) {
  const std::string given = op.DestinationDate.value_or("");
  Result<ResolvedDate> day = ResolveDate(given, reference);
  if (!day) return Error("invalid move destination date " + Quote(given));
  op.DestinationDate = day->Date;
  return OkStatus();
}

}  // namespace

Status ValidateOperationExtraction(OperationExtraction& extraction, const Time& reference) {
  if (extraction.Language.empty()) return Error("journal operation language is required");
  if (!extraction.Relevant) {
    if (!extraction.Operations.empty()) {
      return Error("irrelevant input returned journal operations");
    }
    return OkStatus();
  }
  if (extraction.Operations.empty()) {
    return Error("relevant journal input returned no operations");
  }

  for (ExtractedOperation& op : extraction.Operations) {
    CORVANE_RETURN_IF_ERROR(ValidateStorageCategory(op.Category));
    // The name is stored, filed and projected as the category it stands for.
    op.Category = TrimSpace(op.Category);
    if (!IsOperationType(op.Action)) {
      return Error("unsupported journal operation " + Quote(op.Action));
    }
    if (!(op.Confidence >= 0 && op.Confidence <= 1)) {
      return Error("operation confidence outside 0..1");
    }
    // The model's day is only a proposal; the stored day is always ours. An
    // operation without one is dated by the message later, but its payload
    // is checked all the same: nothing unchecked may reach the ledger.
    if (auto day = ResolveDate(op.DateExpression, reference)) {
      op.ResolvedDate = day->Date;
    } else {
      op.ResolvedDate.reset();
    }
    if (op.Action == kOperationMove) {
      CORVANE_RETURN_IF_ERROR(ResolveDestination(op, reference));
    } else {
      // Only a move goes somewhere; a destination the model gave anything
      // else is no day the patient named, and would date its FHIR copy.
      op.DestinationDate.reset();
    }
    if (op.Payload.text.empty() || !json::ParseDocument(op.Payload.text)) {
      return Error("operation payload is invalid JSON");
    }
    CORVANE_RETURN_IF_ERROR(validateParsed(op.Category, op.Payload.text));
  }
  return OkStatus();
}

}  // namespace corvane::journal::intake
