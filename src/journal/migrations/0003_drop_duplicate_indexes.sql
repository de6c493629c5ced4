-- Two indexes repeat others: UNIQUE (transaction_id, sequence) already
-- indexes journal_operations by transaction in order, and
-- journal_entries_effective starts with (category, occurred_on). Each one
-- more B-tree that every commit writes and syncs, for no lookup of its own.

DROP INDEX IF EXISTS journal_operations_transaction;
DROP INDEX IF EXISTS journal_entries_category_date;
