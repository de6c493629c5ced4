-- Classification runs (append-only) and the questions they raise.

CREATE TABLE classification_runs (
  id TEXT PRIMARY KEY,
  ingestion_id TEXT NOT NULL REFERENCES ingestions(id) ON DELETE RESTRICT,
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  input_sha256 TEXT NOT NULL CHECK (length(input_sha256) = 64),
  model_name TEXT NOT NULL,
  model_version TEXT NOT NULL,
  patient_wording TEXT,
  created_at TEXT NOT NULL,
  proposal_json TEXT NOT NULL CHECK (json_valid(proposal_json)),
  UNIQUE (ingestion_id, input_sha256)
);

CREATE TABLE clarification_requests (
  id TEXT PRIMARY KEY,
  ingestion_id TEXT NOT NULL REFERENCES ingestions(id) ON DELETE RESTRICT,
  classification_run_id TEXT NOT NULL REFERENCES classification_runs(id) ON DELETE RESTRICT,
  question TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'answered', 'dismissed')),
  created_at TEXT NOT NULL,
  answered_at TEXT,
  answer_raw TEXT
);

-- The patient is asked one question at a time per ingestion.
CREATE UNIQUE INDEX idx_one_pending_clarification_per_ingestion
  ON clarification_requests(ingestion_id) WHERE status = 'pending';
CREATE INDEX idx_classification_runs_ingestion ON classification_runs(ingestion_id, created_at);

CREATE TRIGGER classification_runs_append_only_update
BEFORE UPDATE ON classification_runs
BEGIN
  SELECT RAISE(ABORT, 'classification runs are append-only');
END;

CREATE TRIGGER classification_runs_append_only_delete
BEFORE DELETE ON classification_runs
BEGIN
  SELECT RAISE(ABORT, 'classification runs are append-only');
END;

PRAGMA user_version = 4;
