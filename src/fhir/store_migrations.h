#ifndef CORVANE_FHIR_STORE_MIGRATIONS_H_
#define CORVANE_FHIR_STORE_MIGRATIONS_H_

#include <span>

#include "sql/migration.h"

namespace corvane::fhir {

// The FHIR store's migrations/*.sql, compiled in at build time.
std::span<const sql::MigrationFile> StoreMigrationFiles();

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_STORE_MIGRATIONS_H_
