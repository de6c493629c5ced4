-- Rewrites of stored resources that run in code, once each, when the store
-- opens (fhir/store_recoding.cpp). A row here says a rewrite is done; it is
-- written in the same transaction as the versions the rewrite adds, so a
-- rewrite cut short leaves neither and runs again at the next open.
CREATE TABLE IF NOT EXISTS fhir_store_rewrites (
  name TEXT PRIMARY KEY,
  applied_at TEXT NOT NULL
);
