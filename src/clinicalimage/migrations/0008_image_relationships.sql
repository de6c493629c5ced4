-- Relationships between stored images. A relationship may be re-asserted
-- (updated) but never removed.

CREATE TABLE image_relationships (
  source_image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  target_image_object_id TEXT NOT NULL REFERENCES image_objects(id) ON DELETE RESTRICT,
  relationship TEXT NOT NULL
    CHECK (relationship IN ('same_capture', 'derived_from', 'alternate_representation')),
  assertion_status TEXT NOT NULL
    CHECK (assertion_status IN ('proposed', 'confirmed', 'corrected', 'rejected')),
  assertion_source TEXT NOT NULL
    CHECK (assertion_source IN ('patient', 'clinician', 'model', 'application', 'import')),
  raw_wording TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (source_image_object_id, target_image_object_id, relationship),
  CHECK (source_image_object_id <> target_image_object_id)
);

CREATE INDEX idx_image_relationships_target
  ON image_relationships(target_image_object_id, relationship, assertion_status);

CREATE TRIGGER image_relationships_no_delete
BEFORE DELETE ON image_relationships
BEGIN
  SELECT RAISE(ABORT, 'image relationships cannot be deleted');
END;

PRAGMA user_version = 8;
