#ifndef CORVANE_CLINICALIMAGE_MIGRATION_FILES_H_
#define CORVANE_CLINICALIMAGE_MIGRATION_FILES_H_

#include <span>
#include <string_view>

// The bytes of migrations/*.sql, compiled in at build time, and the listing
// of that folder. Read them through Migrations (clinicalimage/migrations.h).
namespace corvane::clinicalimage::migration_files {

std::string_view CanonicalImageSchema();
std::string_view ImmutableStoreGuards();
std::string_view StructuredIngestion();
std::string_view ClinicalClassification();
std::string_view LongitudinalCapture();
std::string_view SemanticRetrieval();
std::string_view TensorDynamics();
std::string_view ImageRelationships();

}  // namespace corvane::clinicalimage::migration_files

namespace corvane::clinicalimage {

// One entry of the migrations folder: its file name and its bytes.
struct MigrationFile {
  std::string_view name;
  std::string_view (*contents)();
};

// The compiled-in migrations folder, in no particular order.
std::span<const MigrationFile> EmbeddedMigrationFiles();

}  // namespace corvane::clinicalimage

#endif  // CORVANE_CLINICALIMAGE_MIGRATION_FILES_H_
