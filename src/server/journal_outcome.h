#ifndef CORVANE_SERVER_JOURNAL_OUTCOME_H_
#define CORVANE_SERVER_JOURNAL_OUTCOME_H_

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "journal/manager/manager.h"
#include "server/chat_records.h"

namespace corvane::server {

// What one chat turn's journal processing produced, as far as the reply and
// the model's background events need it. Empty when the journal was not
// asked.
struct JournalOutcome {
  bool asked = false;
  std::optional<Error> error;
  bool saved = false;
  bool skipped = false;
  std::string entry_category;
  bool has_extraction = false;
  std::vector<std::string> operation_categories;  // in operation order
  std::string receipt_id;
  std::vector<std::string> unknown_field_questions;  // in field order
  std::string pending_token;
  std::string summary;
  std::vector<json::OrderedJson> operations;
  json::RawJson parsed;
};

// The outcome of the journal's Process for this turn.
JournalOutcome JournalOutcomeOf(const Result<journal::manager::ProcessResult>& processed);

// The model's background events for the outcome: the failure text, or the
// receipt text and the clarification built from the first unknown field.
std::vector<std::string> JournalEvents(const JournalOutcome& outcome);

// Fills the reply's journal fields from the outcome.
void withJournalOutcome(ChatResponse& response, const JournalOutcome& outcome);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_JOURNAL_OUTCOME_H_
