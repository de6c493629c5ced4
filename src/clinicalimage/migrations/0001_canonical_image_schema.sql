-- The canonical image index: originals, their first derivative layout, the
-- longitudinal organisation, provenance and the ingestion event log.

CREATE TABLE image_objects (
  id TEXT PRIMARY KEY,
  content_sha256 TEXT NOT NULL UNIQUE CHECK (length(content_sha256) = 64),
  media_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL CHECK (byte_size >= 0),
  storage_key TEXT NOT NULL UNIQUE,
  captured_at TEXT,
  captured_at_source TEXT
    CHECK (captured_at_source IN ('exif', 'filesystem', 'patient', 'import', 'unknown')),
  filesystem_modified_at TEXT,
  imported_at TEXT NOT NULL,
  original_filename TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
    CHECK (status IN ('active', 'quarantined', 'superseded'))
);

CREATE TABLE image_derivatives (
  id TEXT PRIMARY KEY,
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  derivative_type TEXT NOT NULL
    CHECK (derivative_type IN ('normalized', 'preview', 'thumbnail', 'analytical')),
  content_sha256 TEXT NOT NULL CHECK (length(content_sha256) = 64),
  media_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL CHECK (byte_size >= 0),
  storage_key TEXT NOT NULL UNIQUE,
  width_pixels INTEGER CHECK (width_pixels > 0),
  height_pixels INTEGER CHECK (height_pixels > 0),
  created_at TEXT NOT NULL,
  tool_name TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  parameters_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(parameters_json)),
  UNIQUE (image_object_id, derivative_type, content_sha256)
);

CREATE TABLE imaging_studies (
  id TEXT PRIMARY KEY,
  patient_id TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  description TEXT,
  source TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('proposed', 'confirmed', 'corrected', 'rejected')),
  CHECK (ended_at IS NULL OR ended_at >= started_at)
);

CREATE TABLE image_series (
  id TEXT PRIMARY KEY,
  study_id TEXT NOT NULL REFERENCES imaging_studies(id) ON DELETE RESTRICT,
  series_number INTEGER,
  purpose TEXT,
  view_name TEXT,
  acquisition_protocol TEXT,
  UNIQUE (study_id, series_number)
);

CREATE TABLE series_images (
  series_id TEXT NOT NULL REFERENCES image_series(id) ON DELETE RESTRICT,
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  sequence_number INTEGER,
  PRIMARY KEY (series_id, image_object_id),
  UNIQUE (series_id, sequence_number)
);

CREATE TABLE anatomic_sites (
  id TEXT PRIMARY KEY,
  normalized_name TEXT NOT NULL,
  laterality TEXT NOT NULL DEFAULT 'not_applicable'
    CHECK (laterality IN ('left', 'right', 'bilateral', 'midline', 'not_applicable', 'unknown')),
  snomed_ct_code TEXT,
  parent_id TEXT REFERENCES anatomic_sites(id) ON DELETE RESTRICT,
  UNIQUE (normalized_name, laterality, snomed_ct_code)
);

CREATE TABLE clinical_episodes (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  status TEXT NOT NULL CHECK (status IN ('active', 'monitoring', 'closed', 'entered_in_error')),
  CHECK (ended_at IS NULL OR ended_at >= started_at)
);

CREATE TABLE clinical_targets (
  id TEXT PRIMARY KEY,
  episode_id TEXT REFERENCES clinical_episodes(id) ON DELETE RESTRICT,
  anatomic_site_id TEXT REFERENCES anatomic_sites(id) ON DELETE RESTRICT,
  target_type TEXT NOT NULL,
  display_name TEXT NOT NULL,
  first_observed_at TEXT,
  status TEXT NOT NULL CHECK (status IN ('proposed', 'active', 'inactive', 'entered_in_error'))
);

CREATE TABLE concepts (
  id TEXT PRIMARY KEY,
  system TEXT NOT NULL,
  code TEXT NOT NULL,
  display TEXT NOT NULL,
  version TEXT,
  local_definition TEXT,
  UNIQUE (system, code, version)
);

CREATE TABLE observations (
  id TEXT PRIMARY KEY,
  image_object_id TEXT REFERENCES image_objects(id) ON DELETE RESTRICT,
  study_id TEXT REFERENCES imaging_studies(id) ON DELETE RESTRICT,
  episode_id TEXT REFERENCES clinical_episodes(id) ON DELETE RESTRICT,
  target_id TEXT REFERENCES clinical_targets(id) ON DELETE RESTRICT,
  anatomic_site_id TEXT REFERENCES anatomic_sites(id) ON DELETE RESTRICT,
  concept_id TEXT REFERENCES concepts(id) ON DELETE RESTRICT,
  observed_at TEXT NOT NULL,
  assertion_source TEXT NOT NULL
    CHECK (assertion_source IN ('patient', 'clinician', 'model', 'device', 'import')),
  lifecycle_status TEXT NOT NULL
    CHECK (lifecycle_status IN ('reported', 'proposed', 'confirmed', 'corrected', 'rejected',
                                'entered_in_error')),
  confidence REAL CHECK (confidence IS NULL OR (confidence >= 0 AND confidence <= 1)),
  raw_wording TEXT,
  normalized_value_json TEXT
    CHECK (normalized_value_json IS NULL OR json_valid(normalized_value_json)),
  supersedes_observation_id TEXT REFERENCES observations(id) ON DELETE RESTRICT,
  CHECK (image_object_id IS NOT NULL OR study_id IS NOT NULL OR episode_id IS NOT NULL
         OR target_id IS NOT NULL)
);

CREATE TABLE annotations (
  id TEXT PRIMARY KEY,
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  observation_id TEXT REFERENCES observations(id) ON DELETE RESTRICT,
  annotation_type TEXT NOT NULL,
  geometry_json TEXT CHECK (geometry_json IS NULL OR json_valid(geometry_json)),
  value_json TEXT CHECK (value_json IS NULL OR json_valid(value_json)),
  created_at TEXT NOT NULL
);

CREATE TABLE provenance (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  activity_type TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  actor_type TEXT NOT NULL
    CHECK (actor_type IN ('patient', 'clinician', 'model', 'device', 'application', 'import')),
  actor_identifier TEXT,
  source_uri TEXT,
  tool_name TEXT,
  tool_version TEXT,
  model_name TEXT,
  model_version TEXT,
  input_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(input_json)),
  output_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(output_json))
);

-- ingestion_id has no foreign key: events are written before (and
-- independently of) the ingestion row they describe.
CREATE TABLE ingestion_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ingestion_id TEXT NOT NULL,
  image_object_id TEXT REFERENCES image_objects(id) ON DELETE RESTRICT,
  recorded_at TEXT NOT NULL,
  from_state TEXT,
  to_state TEXT NOT NULL
    CHECK (to_state IN ('Detected', 'Stable', 'OriginalArchived', 'DerivativeCreated',
                        'QualityChecked', 'MetadataProposed', 'Validated', 'Indexed',
                        'AvailableForConsultation', 'Failed')),
  outcome TEXT NOT NULL CHECK (outcome IN ('success', 'failure', 'pending')),
  policy_version TEXT NOT NULL,
  detail_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(detail_json))
);

-- entity_id points into the table named by entity_type, so it cannot carry
-- a foreign key.
CREATE TABLE image_links (
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  entity_type TEXT NOT NULL
    CHECK (entity_type IN ('study', 'series', 'anatomic_site', 'episode', 'target',
                           'observation', 'concept')),
  entity_id TEXT NOT NULL,
  relationship TEXT NOT NULL,
  assertion_status TEXT NOT NULL
    CHECK (assertion_status IN ('reported', 'proposed', 'confirmed', 'corrected', 'rejected')),
  confidence REAL CHECK (confidence IS NULL OR (confidence >= 0 AND confidence <= 1)),
  raw_wording TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (image_object_id, entity_type, entity_id, relationship)
);

CREATE INDEX idx_derivatives_object ON image_derivatives(image_object_id);
CREATE INDEX idx_studies_started_at ON imaging_studies(started_at);
CREATE INDEX idx_series_study ON image_series(study_id);
CREATE INDEX idx_targets_episode_site ON clinical_targets(episode_id, anatomic_site_id);
CREATE INDEX idx_observations_target_time ON observations(target_id, observed_at);
CREATE INDEX idx_observations_image ON observations(image_object_id);
CREATE INDEX idx_ingestion_events_ingestion ON ingestion_events(ingestion_id, id);
CREATE INDEX idx_image_links_entity ON image_links(entity_type, entity_id);

CREATE TRIGGER ingestion_events_append_only_update
BEFORE UPDATE ON ingestion_events
BEGIN
  SELECT RAISE(ABORT, 'ingestion_events is append-only');
END;

CREATE TRIGGER ingestion_events_append_only_delete
BEFORE DELETE ON ingestion_events
BEGIN
  SELECT RAISE(ABORT, 'ingestion_events is append-only');
END;

CREATE TRIGGER provenance_append_only_update
BEFORE UPDATE ON provenance
BEGIN
  SELECT RAISE(ABORT, 'provenance is append-only');
END;

CREATE TRIGGER provenance_append_only_delete
BEFORE DELETE ON provenance
BEGIN
  SELECT RAISE(ABORT, 'provenance is append-only');
END;

PRAGMA user_version = 1;
