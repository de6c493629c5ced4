#ifndef CORVANE_AGENT_RECORD_INDEX_MIGRATIONS_H_
#define CORVANE_AGENT_RECORD_INDEX_MIGRATIONS_H_

#include <span>

#include "sql/migration.h"

namespace corvane::agent {

// The record index's migrations/*.sql, compiled in at build time.
std::span<const sql::MigrationFile> RecordIndexMigrationFiles();

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_RECORD_INDEX_MIGRATIONS_H_
