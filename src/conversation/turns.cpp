#include <utility>

#include "conversation/store.h"
#include "conversation/stored_rows.h"
#include "conversation/title.h"
#include "core/json_reader.h"
#include "core/strings.h"

// Appending turns and reading them back.
namespace corvane::conversation {
namespace {

bool IsLowerHexSha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Status CheckAttachments(const std::vector<Attachment>& attachments) {
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const std::string which = "attachment " + std::to_string(i + 1);
    if (!IsLowerHexSha256(attachments[i].sha256)) {
      return Error(which + ": sha256 must be 64 lower-case hex digits");
    }
    if (TrimSpace(attachments[i].media_type).empty()) {
      return Error(which + ": media type must not be empty");
    }
  }
  return OkStatus();
}

Status CheckAnswer(const Answer& answer) {
  if (answer.status != kStatusComplete && answer.status != kStatusStopped &&
      answer.status != kStatusFailed) {
    return Error("invalid turn status \"" + answer.status + "\"");
  }
  // The outcome goes back to the page as JSON as it is, so it must be JSON.
  if (!answer.journal_outcome.empty()) {
    Result<json::OrderedJson> parsed = json::ParseDocument(answer.journal_outcome);
    if (!parsed) return parsed.error().Wrap("journal outcome");
  }
  return OkStatus();
}

}  // namespace

Result<Turn> Store::AddPatientTurn(const Context& ctx, std::string_view conversation_id,
                                   const PatientTurn& patient) {
  CORVANE_RETURN_IF_ERROR(CheckAttachments(patient.attachments));
  Turn turn;
  turn.role = std::string(kRolePatient);
  turn.status = std::string(kStatusComplete);
  turn.text = patient.text;
  turn.attachments = patient.attachments;
  turn.provider = patient.provider;
  turn.model = patient.model;
  return AddTurn(ctx, conversation_id, std::move(turn));
}

Result<Turn> Store::AddAnswer(const Context& ctx, std::string_view conversation_id,
                              const Answer& answer) {
  CORVANE_RETURN_IF_ERROR(CheckAnswer(answer));
  Turn turn;
  turn.role = std::string(kRolePhysician);
  turn.text = answer.text;
  turn.status = answer.status;
  turn.failure_text = answer.failure_text;
  turn.provider = answer.provider;
  turn.model = answer.model;
  turn.journal_outcome = answer.journal_outcome;
  turn.report_title = answer.report_title;
  return AddTurn(ctx, conversation_id, std::move(turn));
}

Result<Turn> Store::AddTurn(const Context& ctx, std::string_view conversation_id, Turn turn) {
  const std::string at = StoredTime(NowOr(options_.now));
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();

  std::string title;
  {
    Result<sql::Statement> row =
        tx->QueryOne("SELECT title FROM conversations WHERE id = ?", conversation_id);
    if (!row) return row.error().Is(ErrorKind::kNoRows) ? NotFound() : row.error();
    title = row->ColumnText(0);
  }
  // A title the patient chose is never empty, so it is never replaced.
  if (title.empty() && turn.role == kRolePatient) title = TitleFromFirstWords(turn.text);

  Result<int64_t> inserted = tx->Execute(
      "INSERT INTO turns (conversation_id, role, text, provider, model, created_at, status, "
      "failure_text, journal_outcome, report_title) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      conversation_id, turn.role, turn.text, turn.provider, turn.model, at, turn.status,
      turn.failure_text, turn.journal_outcome, turn.report_title);
  if (!inserted) return inserted.error();
  turn.id = tx->LastInsertRowId();

  for (std::size_t i = 0; i < turn.attachments.size(); ++i) {
    Result<int64_t> attached = tx->Execute(
        "INSERT INTO turn_attachments (turn_id, position, sha256, media_type) "
        "VALUES (?, ?, ?, ?)",
        turn.id, i, turn.attachments[i].sha256, turn.attachments[i].media_type);
    if (!attached) return attached.error();
  }

  Result<int64_t> touched = tx->Execute(
      "UPDATE conversations SET title = ?, last_activity = ?, turn_count = turn_count + 1, "
      "activity_order = (SELECT MAX(activity_order) + 1 FROM conversations) WHERE id = ?",
      title, at, conversation_id);
  if (!touched) return touched.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());

  turn.conversation_id = std::string(conversation_id);
  turn.created_at = ParseStoredTime(at);
  return turn;
}

Result<std::vector<Turn>> Store::History(const Context& ctx, std::string_view conversation_id,
                                         std::size_t max_turns) {
  sql::Lease lease = db_->Acquire(ctx);
  CORVANE_RETURN_IF_ERROR(CheckConversation(lease, conversation_id));
  return ReadTurns(lease, conversation_id, max_turns);
}

}  // namespace corvane::conversation
