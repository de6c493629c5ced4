-- Embedding models, the embeddings of images and the evaluations that gate
-- a model's use for retrieval.

CREATE TABLE embedding_models (
  id TEXT PRIMARY KEY,
  modality TEXT NOT NULL CHECK (modality IN ('visual', 'textual', 'multimodal')),
  provider TEXT NOT NULL,
  model_name TEXT NOT NULL,
  model_version TEXT NOT NULL,
  dimensions INTEGER NOT NULL CHECK (dimensions > 0),
  distance_metric TEXT NOT NULL CHECK (distance_metric IN ('cosine')),
  created_at TEXT NOT NULL,
  UNIQUE (modality, provider, model_name, model_version, dimensions)
);

CREATE TABLE image_embeddings (
  id TEXT PRIMARY KEY,
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  model_id TEXT NOT NULL REFERENCES embedding_models(id) ON DELETE RESTRICT,
  source_input_sha256 TEXT NOT NULL CHECK (length(source_input_sha256) = 64),
  vector_json TEXT NOT NULL CHECK (json_valid(vector_json)),
  created_at TEXT NOT NULL,
  UNIQUE (image_object_id, model_id, source_input_sha256)
);

CREATE TABLE retrieval_evaluations (
  id TEXT PRIMARY KEY,
  model_id TEXT NOT NULL REFERENCES embedding_models(id) ON DELETE RESTRICT,
  dataset_version TEXT NOT NULL,
  query_count INTEGER NOT NULL CHECK (query_count > 0),
  recall_at_k REAL NOT NULL CHECK (recall_at_k BETWEEN 0 AND 1),
  precision_at_k REAL NOT NULL CHECK (precision_at_k BETWEEN 0 AND 1),
  passed INTEGER NOT NULL CHECK (passed IN (0, 1)),
  threshold_json TEXT NOT NULL CHECK (json_valid(threshold_json)),
  evaluated_at TEXT NOT NULL,
  notes TEXT,
  UNIQUE (model_id, dataset_version)
);

CREATE INDEX idx_embeddings_model ON image_embeddings(model_id, image_object_id);
CREATE INDEX idx_evaluations_gate ON retrieval_evaluations(model_id, passed, evaluated_at);

CREATE TRIGGER image_embeddings_no_update
BEFORE UPDATE ON image_embeddings
BEGIN
  SELECT RAISE(ABORT, 'embeddings are immutable');
END;

CREATE TRIGGER image_embeddings_no_delete
BEFORE DELETE ON image_embeddings
BEGIN
  SELECT RAISE(ABORT, 'embeddings are rebuildable but not mutable');
END;

CREATE TRIGGER retrieval_evaluations_no_update
BEFORE UPDATE ON retrieval_evaluations
BEGIN
  SELECT RAISE(ABORT, 'retrieval evaluations are append-only');
END;

CREATE TRIGGER retrieval_evaluations_no_delete
BEFORE DELETE ON retrieval_evaluations
BEGIN
  SELECT RAISE(ABORT, 'retrieval evaluations are append-only');
END;

PRAGMA user_version = 6;
