#include "journal/validate_operations.h"

#include "core/json.h"
#include "core/quote.h"
#include "journal/categories.h"
#include "journal/date_resolver.h"
#include "journal/validate.h"

namespace corvane::journal {

Status validateOperationExtraction(OperationExtraction& extraction, const Time& reference) {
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
    if (!IsOperationType(op.Action)) {
      return Error("unsupported journal operation " + Quote(op.Action));
    }
    if (!(op.Confidence >= 0 && op.Confidence <= 1)) {
      return Error("operation confidence outside 0..1");
    }
    // The model's day is only a proposal; the stored day is always ours.
    auto day = ResolveDate(op.DateExpression, reference);
    if (!day) {
      // The manager dates it by the message's own day later; its payload is
      // checked again at commit.
      op.ResolvedDate.reset();
      continue;
    }
    op.ResolvedDate = day->Date;
    if (op.Payload.text.empty() || !json::ParseDocument(op.Payload.text)) {
      return Error("operation payload is invalid JSON");
    }
    CORVANE_RETURN_IF_ERROR(validateParsed(op.Category, op.Payload.text));
  }
  return OkStatus();
}

}  // namespace corvane::journal
