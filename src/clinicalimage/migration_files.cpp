#include "clinicalimage/migration_files.h"

#include <array>

namespace corvane::clinicalimage {
namespace {

constexpr std::array<MigrationFile, 8> kFiles{{
    {"0001_canonical_image_schema.sql", migration_files::CanonicalImageSchema},
    {"0002_immutable_store_guards.sql", migration_files::ImmutableStoreGuards},
    {"0003_structured_ingestion.sql", migration_files::StructuredIngestion},
    {"0004_clinical_classification.sql", migration_files::ClinicalClassification},
    {"0005_longitudinal_capture.sql", migration_files::LongitudinalCapture},
    {"0006_semantic_retrieval.sql", migration_files::SemanticRetrieval},
    {"0007_tensor_dynamics.sql", migration_files::TensorDynamics},
    {"0008_image_relationships.sql", migration_files::ImageRelationships},
}};

}  // namespace

std::span<const MigrationFile> EmbeddedMigrationFiles() { return kFiles; }

}  // namespace corvane::clinicalimage
