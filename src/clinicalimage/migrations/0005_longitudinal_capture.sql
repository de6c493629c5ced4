-- How each image of a study was taken, and the history of target statuses.

CREATE TABLE acquisition_metadata (
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  study_id TEXT NOT NULL REFERENCES imaging_studies(id) ON DELETE RESTRICT,
  device TEXT,
  viewpoint TEXT,
  lighting TEXT,
  scale_status TEXT NOT NULL DEFAULT 'unknown'
    CHECK (scale_status IN ('present', 'absent', 'unknown')),
  quality TEXT NOT NULL DEFAULT 'unknown',
  capture_protocol TEXT,
  source TEXT NOT NULL CHECK (source IN ('patient', 'model', 'exif', 'application', 'import')),
  confidence REAL CHECK (confidence IS NULL OR (confidence >= 0 AND confidence <= 1)),
  recorded_at TEXT NOT NULL,
  PRIMARY KEY (image_object_id, study_id)
);

CREATE TABLE target_status_events (
  id TEXT PRIMARY KEY,
  target_id TEXT NOT NULL REFERENCES clinical_targets(id) ON DELETE RESTRICT,
  from_status TEXT,
  to_status TEXT NOT NULL
    CHECK (to_status IN ('proposed', 'active', 'inactive', 'entered_in_error')),
  source TEXT NOT NULL
    CHECK (source IN ('patient', 'clinician', 'model', 'application', 'import')),
  raw_wording TEXT,
  recorded_at TEXT NOT NULL
);

CREATE INDEX idx_acquisition_study ON acquisition_metadata(study_id);
CREATE INDEX idx_series_view ON image_series(study_id, view_name, purpose);
CREATE INDEX idx_target_status_events ON target_status_events(target_id, recorded_at);

CREATE TRIGGER target_status_events_append_only_update
BEFORE UPDATE ON target_status_events
BEGIN
  SELECT RAISE(ABORT, 'target status events are append-only');
END;

CREATE TRIGGER target_status_events_append_only_delete
BEFORE DELETE ON target_status_events
BEGIN
  SELECT RAISE(ABORT, 'target status events are append-only');
END;

PRAGMA user_version = 5;
