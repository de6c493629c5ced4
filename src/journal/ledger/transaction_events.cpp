#include "journal/ledger/transaction_events.h"

#include "journal/ledger/stored_time.h"

namespace corvane::journal::ledger {

Result<sql::Statement> PrepareTransactionEvent(sql::Lease& tx) {
  return tx.Prepare(
      "INSERT INTO journal_events (transaction_id, event_type, event_at, detail_json) "
      "VALUES (?, ?, ?, ?)");
}

Status AppendTransactionEvent(sql::Lease& tx, std::string_view transaction_id,
                              std::string_view event_type, const Time& at,
                              std::string_view detail_json) {
  Result<sql::Statement> prepared = PrepareTransactionEvent(tx);
  if (!prepared) return prepared.error();
  return AppendTransactionEvent(*prepared, transaction_id, event_type, at, detail_json);
}

Status AppendTransactionEvent(sql::Statement& prepared, std::string_view transaction_id,
                              std::string_view event_type, const Time& at,
                              std::string_view detail_json) {
  prepared.Reset();
  prepared.BindAll(transaction_id, event_type, StoredTime(at), detail_json);
  Result<int64_t> inserted = prepared.Execute();
  if (!inserted) return inserted.error();
  return OkStatus();
}

}  // namespace corvane::journal::ledger
