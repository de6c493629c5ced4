#ifndef CORVANE_SQL_STORE_H_
#define CORVANE_SQL_STORE_H_

#include <memory>
#include <span>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "sql/database.h"
#include "sql/migration.h"

namespace corvane::sql {

// What makes one store's database different from another's: its schema.
// Durability settings are the same for every store and not an option.
struct StoreOptions {
  // The store's compiled-in migrations folder; empty opens without migrating.
  std::span<const MigrationFile> migrations;
  // How a database from before schema_migrations records its version.
  AdoptedVersion adopted;
};

// Opens (creating it and its folder if absent) the store database at
// `path` with journal_mode WAL, synchronous FULL, foreign keys on and a 5 s
// busy timeout, then brings its schema to the newest migration. Nothing
// stays open on failure.
Result<std::unique_ptr<Database>> OpenStore(const Context& ctx, const std::string& path,
                                            const StoreOptions& options);

}  // namespace corvane::sql

#endif  // CORVANE_SQL_STORE_H_
