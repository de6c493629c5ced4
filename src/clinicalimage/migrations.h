#ifndef CORVANE_CLINICALIMAGE_MIGRATIONS_H_
#define CORVANE_CLINICALIMAGE_MIGRATIONS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clinicalimage/migration_files.h"
#include "core/result.h"

namespace corvane::clinicalimage {

// One schema script of the image index.
struct Migration {
  int64_t Version = 0;  // the leading number of the file name
  std::string Name;     // the file name, ".sql" included
  std::string SQL;      // the whole file
};

// The compiled-in scripts, ordered by version (see LoadMigrations).
Result<std::vector<Migration>> Migrations();

// Reads the scripts of a migrations folder listing. Entries not ending in
// ".sql" are skipped. A name must start with a version of one to four digits,
// above zero, followed by "_" (else "invalid migration filename %q"); the
// versions must be exactly 1..N (else "migration sequence has gap at version
// %d", which also reports a duplicate at its position).
Result<std::vector<Migration>> LoadMigrations(std::span<const MigrationFile> files);

// Lower-case hex SHA-256 of the script's exact bytes.
std::string migrationChecksum(std::string_view contents);

}  // namespace corvane::clinicalimage

#endif  // CORVANE_CLINICALIMAGE_MIGRATIONS_H_
