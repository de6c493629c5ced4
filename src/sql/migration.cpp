#include "sql/migration.h"

#include <algorithm>
#include <optional>

#include "core/quote.h"
#include "core/sha256.h"

namespace corvane::sql {
namespace {

constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " checksum_sha256 TEXT NOT NULL CHECK (length(checksum_sha256) = 64),"
    " applied_at TEXT NOT NULL)";

constexpr std::string_view kRecord =
    "INSERT INTO schema_migrations (version, name, checksum_sha256, applied_at) "
    "VALUES (?, ?, ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

// The version a file name starts with: one to four digits and an underscore.
std::optional<int64_t> LeadingVersion(std::string_view name) {
  size_t digits = 0;
  int64_t version = 0;
  while (digits < name.size() && digits < 4 && name[digits] >= '0' && name[digits] <= '9') {
    version = version * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits >= name.size() || name[digits] != '_') return std::nullopt;
  if (version <= 0) return std::nullopt;
  return version;
}

// PRAGMA takes no parameters; the version is a number we made.
Status SetUserVersion(Transaction& tx, int64_t version) {
  return tx.Exec("PRAGMA user_version = " + std::to_string(version));
}

struct AppliedRow {
  std::string name;
  std::string checksum;
};

Result<std::optional<AppliedRow>> FindApplied(const Context& ctx, Database& db, int64_t version) {
  Lease lease = db.Acquire(ctx);
  Result<Statement> row = lease.QueryOne(
      "SELECT name, checksum_sha256 FROM schema_migrations WHERE version = ?", version);
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<AppliedRow>();
    return row.error();
  }
  return std::optional<AppliedRow>(AppliedRow{row->ColumnText(0), row->ColumnText(1)});
}

// The script, its bookkeeping row and user_version commit together or not
// at all.
Status Apply(const Context& ctx, Database& db, const Migration& migration,
             const std::string& checksum) {
  Result<Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  Status ran = tx->Exec(migration.SQL);
  if (!ran) {
    (void)tx->Rollback();
    return ran.error().Wrap("apply " + migration.Name);
  }
  Result<int64_t> recorded = tx->Execute(kRecord, migration.Version, migration.Name, checksum);
  if (!recorded) {
    (void)tx->Rollback();
    return recorded.error();
  }
  if (Status set = SetUserVersion(*tx, migration.Version); !set) {
    (void)tx->Rollback();
    return set.error();
  }
  return tx->Commit();
}

// Records the versions an unbooked database already has, in one transaction
// with the bookkeeping table, so two openers cannot both adopt.
Status Adopt(const Context& ctx, Database& db, const std::vector<Migration>& migrations,
             const AdoptedVersion& adopted) {
  Result<Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  auto fail = [&](Error error) -> Status {
    (void)tx->Rollback();
    return error;
  };
  if (Status made = tx->Exec(kCreateBookkeeping); !made) return fail(made.error());
  int64_t rows = 0;
  {
    Result<Statement> booked = tx->QueryOne("SELECT COUNT(*) FROM schema_migrations");
    if (!booked) return fail(booked.error());
    rows = booked->ColumnInt64(0);
  }
  if (rows == 0 && adopted) {
    Result<int64_t> version = adopted(*tx);
    if (!version) return fail(version.error().Wrap("read existing schema version"));
    if (*version > static_cast<int64_t>(migrations.size())) {
      return fail(Error("database schema version " + std::to_string(*version) +
                        " is newer than this program knows"));
    }
    for (int64_t v = 1; v <= *version; ++v) {
      const Migration& m = migrations[static_cast<size_t>(v - 1)];
      Result<int64_t> recorded = tx->Execute(kRecord, m.Version, m.Name, MigrationChecksum(m.SQL));
      if (!recorded) return fail(recorded.error());
    }
    if (*version > 0) {
      if (Status set = SetUserVersion(*tx, *version); !set) return fail(set.error());
    }
  }
  return tx->Commit();
}

}  // namespace

Result<std::vector<Migration>> LoadMigrations(std::span<const MigrationFile> files) {
  std::vector<Migration> migrations;
  for (const MigrationFile& file : files) {
    if (!file.name.ends_with(".sql")) continue;
    std::optional<int64_t> version = LeadingVersion(file.name);
    if (!version) return Error("invalid migration filename " + Quote(file.name));
    migrations.push_back(Migration{*version, std::string(file.name), std::string(file.contents())});
  }
  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const Migration& a, const Migration& b) { return a.Version < b.Version; });
  for (size_t i = 0; i < migrations.size(); ++i) {
    int64_t expected = static_cast<int64_t>(i) + 1;
    if (migrations[i].Version != expected) {
      return Error("migration sequence has gap at version " + std::to_string(expected));
    }
  }
  return migrations;
}

std::string MigrationChecksum(std::string_view contents) { return Sha256Hex(contents); }

Status ApplyMigrations(const Context& ctx, Database& db, const std::vector<Migration>& migrations,
                       const AdoptedVersion& adopted) {
  CORVANE_RETURN_IF_ERROR(Adopt(ctx, db, migrations, adopted));
  for (const Migration& migration : migrations) {
    std::string checksum = MigrationChecksum(migration.SQL);
    Result<std::optional<AppliedRow>> applied = FindApplied(ctx, db, migration.Version);
    if (!applied) return applied.error();
    if (*applied) {
      if ((*applied)->name != migration.Name || (*applied)->checksum != checksum) {
        return Error("migration " + std::to_string(migration.Version) +
                     " does not match applied name or checksum");
      }
      continue;
    }
    CORVANE_RETURN_IF_ERROR(Apply(ctx, db, migration, checksum));
  }
  return OkStatus();
}

}  // namespace corvane::sql
