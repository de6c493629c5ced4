#include "journal/ledger/transaction_events.h"

#include "journal/ledger/stored_time.h"

namespace corvane::journal::ledger {

Status AppendTransactionEvent(sql::Lease& tx, std::string_view transaction_id,
                              std::string_view event_type, const Time& at,
                              std::string_view detail_json) {
  Result<int64_t> inserted = tx.Execute(
      "INSERT INTO journal_events (transaction_id, event_type, event_at, detail_json) "
      "VALUES (?, ?, ?, ?)",
      transaction_id, event_type, StoredTime(at), detail_json);
  if (!inserted) return inserted.error();
  return OkStatus();
}

}  // namespace corvane::journal::ledger
