-- Derivatives become content-addressed artifacts shared by every original
-- and type that produced the same bytes; the derivations link them. Stored
-- identities become immutable.

DROP INDEX idx_derivatives_object;
ALTER TABLE image_derivatives RENAME TO phase1_image_derivatives;

CREATE TABLE image_derivatives (
  id TEXT PRIMARY KEY,
  content_sha256 TEXT NOT NULL UNIQUE CHECK (length(content_sha256) = 64),
  media_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL CHECK (byte_size >= 0),
  storage_key TEXT NOT NULL UNIQUE,
  width_pixels INTEGER CHECK (width_pixels > 0),
  height_pixels INTEGER CHECK (height_pixels > 0),
  created_at TEXT NOT NULL
);

CREATE TABLE image_derivations (
  image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  derivative_id TEXT NOT NULL REFERENCES image_derivatives(id) ON DELETE RESTRICT,
  derivative_type TEXT NOT NULL
    CHECK (derivative_type IN ('normalized', 'preview', 'thumbnail', 'analytical')),
  tool_name TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  parameters_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(parameters_json)),
  created_at TEXT NOT NULL,
  PRIMARY KEY (image_object_id, derivative_id, derivative_type)
);

-- The first row of each content wins; later rows with the same bytes link
-- to its artifact, so no derivation points at an artifact that was skipped.
INSERT OR IGNORE INTO image_derivatives
  (id, content_sha256, media_type, byte_size, storage_key, width_pixels, height_pixels,
   created_at)
SELECT id, content_sha256, media_type, byte_size, storage_key, width_pixels, height_pixels,
       created_at
FROM phase1_image_derivatives
ORDER BY rowid;

INSERT OR IGNORE INTO image_derivations
  (image_object_id, derivative_id, derivative_type, tool_name, tool_version, parameters_json,
   created_at)
SELECT old.image_object_id, artifact.id, old.derivative_type, old.tool_name, old.tool_version,
       old.parameters_json, old.created_at
FROM phase1_image_derivatives AS old
JOIN image_derivatives AS artifact ON artifact.content_sha256 = old.content_sha256
ORDER BY old.rowid;

DROP TABLE phase1_image_derivatives;

CREATE INDEX idx_derivations_object ON image_derivations(image_object_id);
CREATE INDEX idx_derivations_derivative ON image_derivations(derivative_id);

-- Capture metadata and status stay updatable; what identifies the bytes
-- does not.
CREATE TRIGGER image_objects_immutable_identity
BEFORE UPDATE OF content_sha256, media_type, byte_size, storage_key, imported_at,
  original_filename ON image_objects
BEGIN
  SELECT RAISE(ABORT, 'image object identity is immutable');
END;

CREATE TRIGGER image_objects_no_delete
BEFORE DELETE ON image_objects
BEGIN
  SELECT RAISE(ABORT, 'image objects cannot be deleted');
END;

CREATE TRIGGER image_derivatives_no_update
BEFORE UPDATE ON image_derivatives
BEGIN
  SELECT RAISE(ABORT, 'image derivatives are immutable');
END;

CREATE TRIGGER image_derivatives_no_delete
BEFORE DELETE ON image_derivatives
BEGIN
  SELECT RAISE(ABORT, 'image derivatives cannot be deleted');
END;

CREATE TRIGGER image_derivations_no_update
BEFORE UPDATE ON image_derivations
BEGIN
  SELECT RAISE(ABORT, 'image derivations are immutable');
END;

CREATE TRIGGER image_derivations_no_delete
BEFORE DELETE ON image_derivations
BEGIN
  SELECT RAISE(ABORT, 'image derivations cannot be deleted');
END;

PRAGMA user_version = 2;
