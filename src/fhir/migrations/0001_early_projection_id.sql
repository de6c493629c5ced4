-- Stores made before versions carried an idempotence key have
-- fhir_resource_versions without projection_id. Only such a store runs this
-- step; an empty file or a store made since records it as done without
-- running it (see fhir/store.cpp). ADD COLUMN cannot be UNIQUE: the partial
-- unique index made in 0002 keeps the keys unique instead.
ALTER TABLE fhir_resource_versions ADD COLUMN projection_id TEXT;
