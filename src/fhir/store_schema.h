#ifndef CORVANE_FHIR_STORE_SCHEMA_H_
#define CORVANE_FHIR_STORE_SCHEMA_H_

#include <array>
#include <string_view>

// The FHIR store's tables, index and append-only triggers. Every statement
// creates its object only when missing, so running them at each open is
// harmless.
namespace corvane::fhir {

// Tables in dependency order, then the index, then the triggers.
extern const std::array<std::string_view, 10> kStoreSchema;

// Databases made before versions carried an idempotence key lack the column.
inline constexpr std::string_view kProjectionIDColumn = "projection_id";
inline constexpr std::string_view kAddProjectionIDColumn =
    "ALTER TABLE fhir_resource_versions ADD COLUMN projection_id TEXT";
// Partial, so that versions written without a key never collide.
inline constexpr std::string_view kProjectionIDIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS fhir_versions_projection "
    "ON fhir_resource_versions(projection_id) WHERE projection_id IS NOT NULL";

}  // namespace corvane::fhir

#endif  // CORVANE_FHIR_STORE_SCHEMA_H_
