-- The FHIR store's tables, index and append-only triggers. Every statement
-- creates its object only when missing: stores from before schema_migrations
-- run this once to gain whatever their version lacked.

CREATE TABLE IF NOT EXISTS fhir_schema_version (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS fhir_provenance (
  id TEXT PRIMARY KEY,
  recorded_at TEXT NOT NULL,
  actor_type TEXT NOT NULL,
  actor_identifier TEXT,
  source_type TEXT NOT NULL,
  source_id TEXT,
  activity TEXT NOT NULL,
  detail_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS fhir_resources (
  resource_key TEXT PRIMARY KEY,
  logical_id TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  current_version INTEGER NOT NULL,
  current_version_id TEXT NOT NULL UNIQUE,
  updated_at TEXT NOT NULL,
  UNIQUE (resource_type, logical_id)
);

CREATE TABLE IF NOT EXISTS fhir_resource_versions (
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
);

CREATE TABLE IF NOT EXISTS fhir_source_mappings (
  source_system TEXT NOT NULL,
  source_id TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  logical_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (source_system, source_id)
);

CREATE INDEX IF NOT EXISTS fhir_versions_type_time
  ON fhir_resource_versions(resource_type, recorded_at);

CREATE TRIGGER IF NOT EXISTS fhir_provenance_no_update
BEFORE UPDATE ON fhir_provenance
BEGIN
  SELECT RAISE(ABORT, 'FHIR provenance is append-only');
END;

CREATE TRIGGER IF NOT EXISTS fhir_provenance_no_delete
BEFORE DELETE ON fhir_provenance
BEGIN
  SELECT RAISE(ABORT, 'FHIR provenance is append-only');
END;

CREATE TRIGGER IF NOT EXISTS fhir_versions_no_update
BEFORE UPDATE ON fhir_resource_versions
BEGIN
  SELECT RAISE(ABORT, 'FHIR versions are append-only');
END;

CREATE TRIGGER IF NOT EXISTS fhir_versions_no_delete
BEFORE DELETE ON fhir_resource_versions
BEGIN
  SELECT RAISE(ABORT, 'FHIR versions are append-only');
END;

-- Partial, so that versions written without a key never collide. One line:
-- sqlite_master keeps the text as written.
CREATE UNIQUE INDEX IF NOT EXISTS fhir_versions_projection ON fhir_resource_versions(projection_id) WHERE projection_id IS NOT NULL;

-- The version the integrity check expects (fhir::kSchemaVersion). A store
-- that has it keeps the time of its first open under it. The time has the
-- form of every stored time: UTC, trailing fraction zeros dropped.
INSERT OR IGNORE INTO fhir_schema_version (version, applied_at)
VALUES (2, rtrim(rtrim(strftime('%Y-%m-%dT%H:%M:%f', 'now'), '0'), '.') || 'Z');
