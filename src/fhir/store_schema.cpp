#include "fhir/store_schema.h"

namespace corvane::fhir {

const std::array<std::string_view, 10> kStoreSchema = {
    R"sql(CREATE TABLE IF NOT EXISTS fhir_schema_version (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS fhir_provenance (
  id TEXT PRIMARY KEY,
  recorded_at TEXT NOT NULL,
  actor_type TEXT NOT NULL,
  actor_identifier TEXT,
  source_type TEXT NOT NULL,
  source_id TEXT,
  activity TEXT NOT NULL,
  detail_json TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS fhir_resources (
  resource_key TEXT PRIMARY KEY,
  logical_id TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  current_version INTEGER NOT NULL,
  current_version_id TEXT NOT NULL UNIQUE,
  updated_at TEXT NOT NULL,
  UNIQUE (resource_type, logical_id)
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS fhir_resource_versions (
  version_id TEXT PRIMARY KEY,
  resource_key TEXT NOT NULL REFERENCES fhir_resources(resource_key),
  logical_id TEXT NOT NULL,
  version_number INTEGER NOT NULL,
  resource_type TEXT NOT NULL,
  fhir_version TEXT NOT NULL,
  resource_json TEXT NOT NULL,
  source_text TEXT NOT NULL,
  source_language TEXT NOT NULL,
  assertion_status TEXT NOT NULL CHECK (assertion_status IN
    ('proposed', 'patient-reported', 'confirmed', 'refuted', 'entered-in-error')),
  recorded_at TEXT NOT NULL,
  provenance_id TEXT NOT NULL REFERENCES fhir_provenance(id),
  supersedes_version_id TEXT REFERENCES fhir_resource_versions(version_id),
  projection_id TEXT UNIQUE,
  UNIQUE (resource_key, version_number)
))sql",
    R"sql(CREATE TABLE IF NOT EXISTS fhir_source_mappings (
  source_system TEXT NOT NULL,
  source_id TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  logical_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (source_system, source_id)
))sql",
    R"sql(CREATE INDEX IF NOT EXISTS fhir_versions_type_time
  ON fhir_resource_versions(resource_type, recorded_at))sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS fhir_provenance_no_update
BEFORE UPDATE ON fhir_provenance
BEGIN
  SELECT RAISE(ABORT, 'FHIR provenance is append-only');
END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS fhir_provenance_no_delete
BEFORE DELETE ON fhir_provenance
BEGIN
  SELECT RAISE(ABORT, 'FHIR provenance is append-only');
END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS fhir_versions_no_update
BEFORE UPDATE ON fhir_resource_versions
BEGIN
  SELECT RAISE(ABORT, 'FHIR versions are append-only');
END)sql",
    R"sql(CREATE TRIGGER IF NOT EXISTS fhir_versions_no_delete
BEFORE DELETE ON fhir_resource_versions
BEGIN
  SELECT RAISE(ABORT, 'FHIR versions are append-only');
END)sql",
};

}  // namespace corvane::fhir
