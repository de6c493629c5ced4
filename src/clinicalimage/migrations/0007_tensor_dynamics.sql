-- Measurement methods and the measurements of targets over time.

CREATE TABLE measurement_methods (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  modality TEXT NOT NULL
    CHECK (modality IN ('visual', 'textual', 'device', 'laboratory', 'patient_reported',
                        'clinician')),
  feature_code TEXT NOT NULL,
  canonical_unit TEXT NOT NULL,
  parameters_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(parameters_json)),
  created_at TEXT NOT NULL,
  UNIQUE (name, version, modality, feature_code, canonical_unit, parameters_json)
);

CREATE TABLE clinical_measurements (
  id TEXT PRIMARY KEY,
  target_id TEXT NOT NULL REFERENCES clinical_targets(id) ON DELETE RESTRICT,
  observation_id TEXT REFERENCES observations(id) ON DELETE RESTRICT,
  image_object_id TEXT REFERENCES image_objects(id) ON DELETE RESTRICT,
  provenance_id TEXT NOT NULL REFERENCES provenance(id) ON DELETE RESTRICT,
  method_id TEXT NOT NULL REFERENCES measurement_methods(id) ON DELETE RESTRICT,
  measured_at TEXT NOT NULL,
  feature_code TEXT NOT NULL,
  value REAL NOT NULL,
  unit TEXT NOT NULL,
  uncertainty REAL CHECK (uncertainty IS NULL OR uncertainty >= 0),
  confidence REAL CHECK (confidence IS NULL OR (confidence >= 0 AND confidence <= 1)),
  lifecycle_status TEXT NOT NULL
    CHECK (lifecycle_status IN ('reported', 'proposed', 'confirmed', 'corrected', 'rejected',
                                'entered_in_error')),
  supersedes_measurement_id TEXT REFERENCES clinical_measurements(id) ON DELETE RESTRICT,
  recorded_at TEXT NOT NULL,
  CHECK (observation_id IS NOT NULL OR image_object_id IS NOT NULL)
);

CREATE INDEX idx_measurements_tensor ON clinical_measurements(target_id, feature_code, measured_at);
CREATE INDEX idx_measurements_method ON clinical_measurements(method_id);

CREATE TRIGGER measurement_methods_no_update
BEFORE UPDATE ON measurement_methods
BEGIN
  SELECT RAISE(ABORT, 'measurement methods are immutable');
END;

CREATE TRIGGER measurement_methods_no_delete
BEFORE DELETE ON measurement_methods
BEGIN
  SELECT RAISE(ABORT, 'measurement methods are immutable');
END;

CREATE TRIGGER clinical_measurements_no_update
BEFORE UPDATE ON clinical_measurements
BEGIN
  SELECT RAISE(ABORT, 'clinical measurements are append-only');
END;

CREATE TRIGGER clinical_measurements_no_delete
BEFORE DELETE ON clinical_measurements
BEGIN
  SELECT RAISE(ABORT, 'clinical measurements are append-only');
END;

PRAGMA user_version = 7;
