-- The record files last indexed, and their sections for BM25 search.
-- IF NOT EXISTS: a file the first release left half-made (the two tables
-- were created one statement at a time) finishes here.
CREATE TABLE IF NOT EXISTS record_files (
  relative TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL
);

CREATE VIRTUAL TABLE IF NOT EXISTS record_sections USING fts5(
  relative UNINDEXED, ordinal UNINDEXED, date UNINDEXED, bytes UNINDEXED, body
);
