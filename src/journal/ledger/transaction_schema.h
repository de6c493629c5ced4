#ifndef CORVANE_JOURNAL_LEDGER_TRANSACTION_SCHEMA_H_
#define CORVANE_JOURNAL_LEDGER_TRANSACTION_SCHEMA_H_

#include <array>
#include <string_view>

// The journal store's tables and indexes. Every statement creates its object
// only when missing, so running them at each open is harmless.
namespace corvane::journal::ledger {

// Recorded in schema_version at every open (insert-or-ignore).
inline constexpr int kTransactionSchemaVersion = 4;

// Tables first (in dependency order), then indexes; run in this order.
extern const std::array<std::string_view, 23> kTransactionSchema;

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_TRANSACTION_SCHEMA_H_
