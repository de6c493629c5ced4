-- Kept conversations and their turns. Photos are referenced by the SHA-256
-- of their stored object in the clinical image store, never copied here.

CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  -- Empty until the first patient text (or a rename) gives one.
  title TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  last_activity TEXT NOT NULL,
  -- The order of activity: larger is more recent. Stored instants do not
  -- sort as text (a fraction sorts before "Z") and the wall clock can step
  -- back, so the order of writes decides which conversation is newest.
  activity_order INTEGER NOT NULL,
  turn_count INTEGER NOT NULL DEFAULT 0 CHECK (turn_count >= 0)
);

CREATE UNIQUE INDEX conversations_by_activity ON conversations(activity_order);

-- AUTOINCREMENT: a turn id is never reused, even after the newest turn's
-- conversation is deleted, so ids only ever increase.
CREATE TABLE turns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('patient', 'physician')),
  text TEXT NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  created_at TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('complete', 'stopped', 'failed')),
  failure_text TEXT NOT NULL,
  -- The chat reply's journal fields as JSON text, or empty.
  journal_outcome TEXT NOT NULL,
  report_title TEXT NOT NULL,
  CHECK (role = 'physician' OR status = 'complete')
);

CREATE INDEX turns_by_conversation ON turns(conversation_id, id);

CREATE TABLE turn_attachments (
  turn_id INTEGER NOT NULL REFERENCES turns(id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK (position >= 0),
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
  media_type TEXT NOT NULL CHECK (media_type <> ''),
  PRIMARY KEY (turn_id, position)
) WITHOUT ROWID;
