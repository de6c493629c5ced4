#include "conversation/stored_rows.h"

#include <algorithm>
#include <utility>

namespace corvane::conversation {

Error NotFound() { return Error("conversation not found", ErrorKind::kNotFound); }

std::string StoredTime(const Time& t) { return t.UTC().FormatRFC3339Nano(); }

Time ParseStoredTime(std::string_view text) {
  Result<Time> parsed = ParseRFC3339(text);
  return parsed ? *parsed : Time::Zero();
}

Status CheckConversation(sql::Lease& lease, std::string_view id) {
  Result<sql::Statement> row = lease.QueryOne("SELECT 1 FROM conversations WHERE id = ?", id);
  if (!row) return row.error().Is(ErrorKind::kNoRows) ? NotFound() : row.error();
  return OkStatus();
}

Result<std::vector<Turn>> ReadTurns(sql::Lease& lease, std::string_view conversation_id,
                                    std::size_t limit) {
  std::vector<Turn> turns;
  if (limit == 0) return turns;
  {
    Result<sql::Statement> stmt = lease.Prepare(
        "SELECT id, role, text, provider, model, created_at, status, failure_text, "
        "journal_outcome, report_title FROM turns WHERE conversation_id = ? "
        "ORDER BY id DESC LIMIT ?");
    if (!stmt) return stmt.error();
    stmt->BindAll(conversation_id, SqlLimit(limit));
    CORVANE_RETURN_IF_ERROR(stmt->ForEachRow([&](sql::Statement& row) {
      Turn turn;
      turn.id = row.ColumnInt64(0);
      turn.conversation_id = std::string(conversation_id);
      turn.role = row.ColumnText(1);
      turn.text = row.ColumnText(2);
      turn.provider = row.ColumnText(3);
      turn.model = row.ColumnText(4);
      turn.created_at = ParseStoredTime(row.ColumnText(5));
      turn.status = row.ColumnText(6);
      turn.failure_text = row.ColumnText(7);
      turn.journal_outcome = row.ColumnText(8);
      turn.report_title = row.ColumnText(9);
      turns.push_back(std::move(turn));
    }));
  }
  if (turns.empty()) return turns;
  std::reverse(turns.begin(), turns.end());

  // The attachments of exactly these turns, in turn and position order, so
  // one forward walk hands each to its turn.
  Result<sql::Statement> stmt = lease.Prepare(
      "SELECT a.turn_id, a.sha256, a.media_type FROM turn_attachments a "
      "JOIN turns t ON t.id = a.turn_id "
      "WHERE t.conversation_id = ? AND t.id >= ? ORDER BY a.turn_id, a.position");
  if (!stmt) return stmt.error();
  stmt->BindAll(conversation_id, turns.front().id);
  auto turn = turns.begin();
  CORVANE_RETURN_IF_ERROR(stmt->ForEachRow([&](sql::Statement& row) -> Status {
    const int64_t turn_id = row.ColumnInt64(0);
    while (turn != turns.end() && turn->id < turn_id) ++turn;
    if (turn == turns.end() || turn->id != turn_id) {
      return Error("attachment of unknown turn " + std::to_string(turn_id));
    }
    turn->attachments.push_back(Attachment{row.ColumnText(1), row.ColumnText(2)});
    return OkStatus();
  }));
  return turns;
}

}  // namespace corvane::conversation
