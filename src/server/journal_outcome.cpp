#include "server/journal_outcome.h"

#include <algorithm>

namespace corvane::server {

namespace {

constexpr const char* kJournalFailedEvent =
    "The current journal operation failed and was not committed. Earlier committed journal "
    "entries remain saved and unchanged. Do not claim that an earlier entry is absent, do not "
    "display a Save control, and do not claim persistence without a receipt.";

std::string DistinctCategories(const std::vector<std::string>& categories) {
  std::vector<std::string> seen;
  std::string joined;
  for (const std::string& category : categories) {
    if (std::find(seen.begin(), seen.end(), category) != seen.end()) continue;
    seen.push_back(category);
    if (!joined.empty()) joined += ", ";
    joined += category;
  }
  return joined;
}

}  // namespace

JournalOutcome JournalOutcomeOf(const Result<journal::manager::ProcessResult>& processed) {
  JournalOutcome outcome;
  outcome.asked = true;
  if (!processed) {
    outcome.error = processed.error();
    return outcome;
  }
  const journal::manager::ProcessResult& result = *processed;
  outcome.saved = result.Saved;
  outcome.skipped = result.Skipped;
  outcome.entry_category = result.Entry.Category;
  outcome.parsed = result.Entry.Parsed;
  outcome.pending_token = result.PendingToken;
  outcome.summary = result.Summary;
  if (result.Extraction) {
    outcome.has_extraction = true;
    for (const journal::intake::ExtractedOperation& op : result.Extraction->Operations) {
      outcome.operation_categories.push_back(op.Category);
      outcome.operations.push_back(op.ToJson());
    }
  }
  if (result.Receipt) outcome.receipt_id = result.Receipt->ID;
  for (const journal::intake::Ambiguity& unknown : result.Unknown) {
    outcome.unknown_field_questions.push_back(unknown.Question);
  }
  return outcome;
}

std::vector<std::string> JournalEvents(const JournalOutcome& outcome) {
  if (!outcome.asked) return {};
  if (outcome.error) return {kJournalFailedEvent};
  std::vector<std::string> events;
  if (!outcome.receipt_id.empty()) {
    events.push_back("Journal transaction committed. Receipt: " + outcome.receipt_id +
                     ". The application verified persistence.");
    if (!outcome.unknown_field_questions.empty()) {
      events.push_back(
          "The journal record contains an unknown field. Ask one short natural-language "
          "clarification if it fits the conversation: " +
          outcome.unknown_field_questions.front() +
          " If the patient declines, does not know, or moves on, leave the field unknown and "
          "continue normally. Never mention JSON, drafts, confirmation cards, or transaction "
          "mechanics.");
    }
  }
  return events;
}

void withJournalOutcome(ChatResponse& response, const JournalOutcome& outcome) {
  if (!outcome.asked) return;
  if (outcome.error) {
    response.JournalStatus = "unavailable";
    return;
  }
  if (outcome.skipped) return;
  if (outcome.saved) {
    response.JournalStatus = "saved";
    response.JournalCategory = outcome.entry_category;
    if (response.JournalCategory.empty() && outcome.has_extraction) {
      response.JournalCategory = DistinctCategories(outcome.operation_categories);
    }
  }
  if (!outcome.receipt_id.empty()) response.JournalStatus = "saved";
  if (!outcome.pending_token.empty()) {
    response.JournalStatus = "confirmation_required";
    response.JournalCategory = outcome.entry_category;
    JournalPending pending;
    pending.Token = outcome.pending_token;
    pending.Summary = outcome.summary;
    if (outcome.has_extraction) pending.Operations = outcome.operations;
    pending.Parsed = outcome.parsed;
    response.pending = std::move(pending);
  }
}

}  // namespace corvane::server
