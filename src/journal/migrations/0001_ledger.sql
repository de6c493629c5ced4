-- The journal ledger: raw intakes, transactions, operations, entries,
-- receipts, drafts, the event log, clarifications, continuity fragments,
-- legacy imports and the copies each commit owes. Tables first, in
-- dependency order, then indexes.
--
-- Every statement creates its object only when missing. A ledger from before
-- schema_migrations runs this once: version 3 ledgers gain
-- journal_projections and its index here, as every open gave them before.

CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS raw_intakes (
  id TEXT PRIMARY KEY,
  received_at TEXT NOT NULL,
  source TEXT NOT NULL,
  language TEXT NOT NULL,
  raw_text TEXT NOT NULL,
  sha256 TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS journal_transactions (
  id TEXT PRIMARY KEY,
  raw_intake_id TEXT NOT NULL REFERENCES raw_intakes(id),
  state TEXT NOT NULL CHECK (state IN
    ('parsing', 'pending', 'committed', 'cancelled', 'failed', 'needs_clarification')),
  contract_version TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  committed_at TEXT,
  receipt_id TEXT UNIQUE
);

CREATE TABLE IF NOT EXISTS journal_operations (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id),
  sequence INTEGER NOT NULL,
  category TEXT NOT NULL,
  action TEXT NOT NULL CHECK (action IN ('add', 'replace', 'correct', 'cancel', 'move')),
  occurred_on TEXT NOT NULL,
  destination_date TEXT,
  target_entry_id TEXT,
  payload_json TEXT NOT NULL,
  confidence REAL NOT NULL CHECK (confidence >= 0 AND confidence <= 1),
  requires_review INTEGER NOT NULL CHECK (requires_review IN (0, 1)),
  UNIQUE (transaction_id, sequence)
);

CREATE TABLE IF NOT EXISTS journal_entries (
  id TEXT PRIMARY KEY,
  operation_id TEXT NOT NULL UNIQUE REFERENCES journal_operations(id),
  category TEXT NOT NULL,
  occurred_on TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  raw_intake_id TEXT NOT NULL REFERENCES raw_intakes(id),
  payload_json TEXT NOT NULL,
  lifecycle TEXT NOT NULL CHECK (lifecycle IN ('active', 'superseded', 'cancelled', 'moved')),
  superseded_by TEXT REFERENCES journal_entries(id)
);

CREATE TABLE IF NOT EXISTS journal_entry_items (
  id TEXT PRIMARY KEY,
  entry_id TEXT NOT NULL REFERENCES journal_entries(id),
  canonical_name TEXT,
  original_name TEXT,
  amount REAL,
  unit TEXT,
  payload_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS journal_receipts (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL UNIQUE REFERENCES journal_transactions(id),
  committed_at TEXT NOT NULL,
  operation_count INTEGER NOT NULL,
  effective_dates_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS journal_receipt_entries (
  receipt_id TEXT NOT NULL REFERENCES journal_receipts(id),
  entry_id TEXT NOT NULL REFERENCES journal_entries(id),
  PRIMARY KEY (receipt_id, entry_id)
);

CREATE TABLE IF NOT EXISTS journal_drafts (
  transaction_id TEXT PRIMARY KEY REFERENCES journal_transactions(id),
  extraction_json TEXT NOT NULL,
  summary TEXT NOT NULL,
  ambiguities_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS journal_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id),
  event_type TEXT NOT NULL,
  event_at TEXT NOT NULL,
  detail_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS journal_clarifications (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id),
  question TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'answered', 'dismissed')),
  created_at TEXT NOT NULL,
  resolved_at TEXT
);

CREATE TABLE IF NOT EXISTS journal_continuity (
  id TEXT PRIMARY KEY,
  raw_intake_id TEXT NOT NULL REFERENCES raw_intakes(id),
  raw_text TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'consumed', 'dismissed')),
  created_at TEXT NOT NULL,
  resolved_at TEXT
);

CREATE TABLE IF NOT EXISTS legacy_imports (
  source_entry_id TEXT PRIMARY KEY,
  source_path TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id)
);

-- Which copies of a committed transaction exist: its day-file lines and,
-- for a message committed with a projector, its FHIR versions. Written with
-- the commit, so a copy that fails afterwards is known and made good later.
-- Transactions committed before this table existed have no row: their copies
-- were written as that version wrote them and are not made again (the
-- day-file lines cannot be told apart cheaply, and a second line would
-- duplicate the record).
CREATE TABLE IF NOT EXISTS journal_projections (
  transaction_id TEXT PRIMARY KEY REFERENCES journal_transactions(id),
  day_lines TEXT NOT NULL CHECK (day_lines IN ('missing', 'written')),
  fhir TEXT NOT NULL CHECK (fhir IN ('none', 'missing', 'written')),
  updated_at TEXT NOT NULL
);

-- Indexes, one line each: sqlite_master keeps the text as written.
CREATE INDEX IF NOT EXISTS journal_entries_category_date ON journal_entries(category, occurred_on);

CREATE INDEX IF NOT EXISTS journal_entries_effective ON journal_entries(category, occurred_on, lifecycle, superseded_by);

CREATE INDEX IF NOT EXISTS journal_transactions_raw ON journal_transactions(raw_intake_id);

CREATE INDEX IF NOT EXISTS raw_intakes_hash ON raw_intakes(sha256);

CREATE INDEX IF NOT EXISTS journal_operations_transaction ON journal_operations(transaction_id, sequence);

CREATE INDEX IF NOT EXISTS journal_operations_target ON journal_operations(target_entry_id);

-- At most one open clarification and one open continuity fragment: the
-- journal manager's transaction path relies on these, not on locks.
CREATE UNIQUE INDEX IF NOT EXISTS journal_one_open_clarification ON journal_clarifications(status) WHERE status = 'open';

CREATE UNIQUE INDEX IF NOT EXISTS journal_one_open_continuity ON journal_continuity(status) WHERE status = 'open';

-- The start-up repair reads only the incomplete rows.
CREATE INDEX IF NOT EXISTS journal_projections_incomplete ON journal_projections(transaction_id) WHERE day_lines = 'missing' OR fhir = 'missing';

-- This schema's version. A ledger that has it keeps the time of its first
-- open under it; older ledgers keep their earlier rows. The time has the form
-- of every stored time: UTC, trailing fraction zeros dropped.
INSERT OR IGNORE INTO schema_version (version, applied_at)
VALUES (4, rtrim(rtrim(strftime('%Y-%m-%dT%H:%M:%f', 'now'), '0'), '.') || 'Z');
