#ifndef CORVANE_SQL_MIGRATION_H_
#define CORVANE_SQL_MIGRATION_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "sql/database.h"
#include "sql/lease.h"

namespace corvane::sql {

// One entry of a store's migrations folder, compiled in by corvane_embed: the
// file name and a function returning its bytes.
struct MigrationFile {
  std::string_view name;
  std::string_view (*contents)();
};

// One schema script.
struct Migration {
  int64_t Version = 0;  // the leading number of the file name
  std::string Name;     // the file name, ".sql" included
  std::string SQL;      // the whole file
};

// Reads the scripts of a migrations folder listing, ordered by version.
// Entries not ending in ".sql" are skipped. A name must start with a version
// of one to four digits, above zero, followed by "_" (else "invalid migration
// filename %q"); the versions must be exactly 1..N (else "migration sequence
// has gap at version %d", which also reports a duplicate at its position).
Result<std::vector<Migration>> LoadMigrations(std::span<const MigrationFile> files);

// Lower-case hex SHA-256 of the script's exact bytes.
std::string MigrationChecksum(std::string_view contents);

// For a database made before its store kept books in schema_migrations: the
// schema version it already has (0 for a new, empty file), read from however
// that store recorded it. Runs inside the adopting transaction.
using AdoptedVersion = std::function<Result<int64_t>(Lease&)>;

// Applies the `migrations` (ordered, from LoadMigrations) that
// schema_migrations does not record yet. Each script, its bookkeeping row and
// PRAGMA user_version commit in one transaction; a failing script stops the
// run with "apply %s: <cause>", leaving the earlier ones applied. A recorded
// version whose name or checksum differs stops the run with "migration %d
// does not match applied name or checksum". Versions recorded but not in
// `migrations` are ignored.
//
// With `adopted` set and no bookkeeping yet, the versions the database
// already has are recorded (with the checksums of today's files) without
// running their scripts.
Status ApplyMigrations(const Context& ctx, Database& db, const std::vector<Migration>& migrations,
                       const AdoptedVersion& adopted = nullptr);

}  // namespace corvane::sql

#endif  // CORVANE_SQL_MIGRATION_H_
