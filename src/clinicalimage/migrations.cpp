#include "clinicalimage/migrations.h"

#include <algorithm>
#include <optional>

#include "core/quote.h"
#include "core/sha256.h"

namespace corvane::clinicalimage {
namespace {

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

Result<std::vector<Migration>> Migrations() { return LoadMigrations(EmbeddedMigrationFiles()); }

std::string migrationChecksum(std::string_view contents) { return Sha256Hex(contents); }

}  // namespace corvane::clinicalimage
