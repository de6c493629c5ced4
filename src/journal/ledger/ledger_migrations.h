#ifndef CORVANE_JOURNAL_LEDGER_LEDGER_MIGRATIONS_H_
#define CORVANE_JOURNAL_LEDGER_LEDGER_MIGRATIONS_H_

#include <span>

#include "sql/migration.h"

namespace corvane::journal::ledger {

// The ledger's migrations/*.sql, compiled in at build time.
std::span<const sql::MigrationFile> LedgerMigrationFiles();

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_LEDGER_MIGRATIONS_H_
