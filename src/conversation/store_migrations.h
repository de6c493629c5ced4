#ifndef CORVANE_CONVERSATION_STORE_MIGRATIONS_H_
#define CORVANE_CONVERSATION_STORE_MIGRATIONS_H_

#include <span>

#include "sql/migration.h"

namespace corvane::conversation {

// The conversation store's migrations/*.sql, compiled in at build time.
std::span<const sql::MigrationFile> StoreMigrationFiles();

}  // namespace corvane::conversation

#endif  // CORVANE_CONVERSATION_STORE_MIGRATIONS_H_
