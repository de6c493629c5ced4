-- One row per ingestion run; its state only moves forward along the
-- pipeline, or to Failed before it is available.

CREATE TABLE ingestions (
  id TEXT PRIMARY KEY,
  source_path TEXT NOT NULL,
  source_size INTEGER NOT NULL CHECK (source_size >= 0),
  source_modified_at TEXT NOT NULL,
  detected_at TEXT NOT NULL,
  current_state TEXT NOT NULL
    CHECK (current_state IN ('Detected', 'Stable', 'OriginalArchived', 'DerivativeCreated',
                             'QualityChecked', 'MetadataProposed', 'Validated', 'Indexed',
                             'AvailableForConsultation', 'Failed')),
  image_object_id TEXT REFERENCES image_objects(id) ON DELETE RESTRICT,
  derivative_id TEXT REFERENCES image_derivatives(id) ON DELETE RESTRICT,
  error_message TEXT,
  available_at TEXT,
  acknowledged_at TEXT
);

CREATE INDEX idx_ingestions_pending ON ingestions(current_state, acknowledged_at, available_at);
CREATE INDEX idx_ingestions_source ON ingestions(source_path, detected_at);

-- Writing the same state again is refused too: every write of the state is
-- a step of the pipeline.
CREATE TRIGGER ingestion_state_transition_guard
BEFORE UPDATE OF current_state ON ingestions
WHEN NOT (
  (OLD.current_state = 'Detected' AND NEW.current_state = 'Stable')
  OR (OLD.current_state = 'Stable' AND NEW.current_state = 'OriginalArchived')
  OR (OLD.current_state = 'OriginalArchived' AND NEW.current_state = 'DerivativeCreated')
  OR (OLD.current_state = 'DerivativeCreated' AND NEW.current_state = 'QualityChecked')
  OR (OLD.current_state = 'QualityChecked' AND NEW.current_state = 'MetadataProposed')
  OR (OLD.current_state = 'MetadataProposed' AND NEW.current_state = 'Validated')
  OR (OLD.current_state = 'Validated' AND NEW.current_state = 'Indexed')
  OR (OLD.current_state = 'Indexed' AND NEW.current_state = 'AvailableForConsultation')
  OR (NEW.current_state = 'Failed'
      AND OLD.current_state IN ('Detected', 'Stable', 'OriginalArchived', 'DerivativeCreated',
                                'QualityChecked', 'MetadataProposed', 'Validated', 'Indexed'))
)
BEGIN
  SELECT RAISE(ABORT, 'invalid ingestion state transition');
END;

PRAGMA user_version = 3;
