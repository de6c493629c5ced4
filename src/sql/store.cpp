#include "sql/store.h"

#include <chrono>
#include <vector>

#include "core/file.h"
#include "core/path.h"

namespace corvane::sql {
namespace {

// One batch, run before any transaction: foreign_keys is a no-op inside one,
// and journal_mode cannot change inside one.
constexpr const char* kConfigure =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;";

}  // namespace

Result<std::unique_ptr<Database>> OpenStore(const Context& ctx, const std::string& path,
                                            const StoreOptions& options) {
  CORVANE_RETURN_IF_ERROR(MkdirAll(path::Dir(path), 0700));
  Result<std::vector<Migration>> migrations = LoadMigrations(options.migrations);
  if (!migrations) return migrations.error();

  DatabaseOptions configure;
  configure.busy_timeout = std::chrono::milliseconds(5000);
  configure.pragmas = {kConfigure};
  Result<std::unique_ptr<Database>> db = Database::Open(path, configure);
  if (!db) return db.error();
  if (!migrations->empty() || options.adopted) {
    Status migrated = ApplyMigrations(ctx, **db, *migrations, options.adopted);
    if (!migrated) return migrated.error().Wrap("migrate " + path);
  }
  return db;
}

}  // namespace corvane::sql
