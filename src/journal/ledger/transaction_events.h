#ifndef CORVANE_JOURNAL_LEDGER_TRANSACTION_EVENTS_H_
#define CORVANE_JOURNAL_LEDGER_TRANSACTION_EVENTS_H_

#include <string_view>

#include "core/result.h"
#include "core/time.h"
#include "sql/lease.h"

// The per-transaction event log. Rows are only ever appended: nothing in the
// journal updates or deletes them, so this is the one way to write them.
namespace corvane::journal::ledger {

inline constexpr std::string_view kEventDraftCreated = "draft_created";
inline constexpr std::string_view kEventDraftRevised = "draft_revised";
inline constexpr std::string_view kEventCancelled = "cancelled";
inline constexpr std::string_view kEventFailed = "failed";
inline constexpr std::string_view kEventCommitted = "committed";
inline constexpr std::string_view kEventLegacyImported = "legacy_imported";

// Appends one event row. Call it inside the database transaction that makes
// the state change, so the change and its event stand or fall together.
Status AppendTransactionEvent(sql::Lease& tx, std::string_view transaction_id,
                              std::string_view event_type, const Time& at,
                              std::string_view detail_json);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_TRANSACTION_EVENTS_H_
