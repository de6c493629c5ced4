-- The day files the start-up import has read, as they were when it read
-- them: a file whose size and modification time are unchanged is not read
-- again, and one whose bytes hash the same only has its stat brought up to
-- date. path is relative to the journals folder. skipped_json holds the lines
-- the import passed over in that file ([[line, reason], ...]), reported
-- again on every start as if the file had been read. A row is written in the
-- same transaction as the last rows imported from its file.

CREATE TABLE journal_imported_files (
  path TEXT PRIMARY KEY,
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  modified_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64),
  skipped_json TEXT NOT NULL,
  imported_at TEXT NOT NULL
);
