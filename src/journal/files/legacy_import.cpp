#include "journal/files/legacy_import.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/json.h"
#include "core/parallel.h"
#include "core/path.h"
#include "core/quote.h"
#include "core/sha256.h"
#include "core/strings.h"
#include "journal/files/day_file_scan.h"
#include "journal/files/entry_line.h"
#include "journal/files/imported_files.h"
#include "journal/files/journal_files.h"
#include "journal/files/json_lines.h"
#include "journal/intake/categories.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_events.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::files {

std::string LegacyIntakeID(std::string_view entry_id) {
  return "legacy-intake-" + std::string(entry_id);
}
std::string LegacyTransactionID(std::string_view entry_id) {
  return "legacy-tx-" + std::string(entry_id);
}
std::string LegacyOperationID(std::string_view entry_id) {
  return "legacy-operation-" + std::string(entry_id);
}
std::string LegacyReceiptID(std::string_view entry_id) {
  return "legacy-receipt-" + std::string(entry_id);
}

std::string LegacyIntakeHash(std::string_view entry_id) {
  std::string data("legacy\0", 7);
  data.append(entry_id);
  return Sha256Hex(data);
}

Status validateLegacyEntry(const JournalEntry& entry, std::string_view category,
                           std::string_view day) {
  if (TrimSpace(entry.EntryID).empty()) return Error("entry_id is missing");
  if (entry.Category != category) {
    return Error("category " + Quote(entry.Category) + " does not match directory " +
                 Quote(category));
  }
  if (!IsDayString(day)) return Error("source filename does not contain a valid date");
  if (entry.Timestamp.IsZero()) return Error("timestamp is missing");
  if (entry.Parsed.text.empty() || !json::OrderedJson::accept(entry.Parsed.text)) {
    return Error("parsed payload is missing or invalid");
  }
  return OkStatus();
}

namespace {

// The statements of one batch, prepared on first use and reused for every
// entry of the batch.
enum Slot : std::size_t {
  kSavepoint,
  kRelease,
  kRollbackTo,
  kLookup,
  kInsertIntake,
  kInsertTransaction,
  kInsertOperation,
  kInsertEntry,
  kInsertReceipt,
  kInsertReceiptEntry,
  kInsertLegacyImport,
  kRememberFile,
  kRestampFile,
  kSlotCount,
};

constexpr std::array<std::string_view, kSlotCount> kStatements = {
    "SAVEPOINT legacy_entry",
    "RELEASE legacy_entry",
    "ROLLBACK TO legacy_entry",
    "SELECT 1 FROM legacy_imports WHERE source_entry_id = ?",
    "INSERT INTO raw_intakes (id, received_at, source, language, raw_text, sha256) "
    "VALUES (?, ?, ?, ?, ?, ?)",
    "INSERT INTO journal_transactions (id, raw_intake_id, state, contract_version, created_at, "
    "updated_at, committed_at, receipt_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    "INSERT INTO journal_operations (id, transaction_id, sequence, category, action, occurred_on, "
    "destination_date, target_entry_id, payload_json, confidence, requires_review) "
    "VALUES (?, ?, 0, ?, ?, ?, NULL, NULL, ?, 1, 0)",
    "INSERT INTO journal_entries (id, operation_id, category, occurred_on, recorded_at, "
    "raw_intake_id, payload_json, lifecycle, superseded_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)",
    "INSERT INTO journal_receipts (id, transaction_id, committed_at, operation_count, "
    "effective_dates_json) VALUES (?, ?, ?, 1, ?)",
    "INSERT INTO journal_receipt_entries (receipt_id, entry_id) VALUES (?, ?)",
    "INSERT INTO legacy_imports (source_entry_id, source_path, imported_at, transaction_id) "
    "VALUES (?, ?, ?, ?)",
    kRememberImportedFile,
    kRestampImportedFile,
};

// One IMMEDIATE transaction holding up to a batch size of imported
// entries. The result is the same as one transaction per entry as long as
// the batch is committed whenever the import stops: an entry that fails is
// rolled back to its own savepoint, the entries before it stay.
class LegacyBatch {
 public:
  explicit LegacyBatch(sql::Transaction tx) : tx_(std::move(tx)) {}

  // Whether legacy_imports already holds the entry id (imported by an
  // earlier start, or earlier in this one).
  Result<bool> LegacyEntryImported(std::string_view entry_id) {
    Result<sql::Statement*> stmt = statement(kLookup);
    if (!stmt) return stmt.error();
    (*stmt)->Reset();
    (*stmt)->Bind(1, entry_id);
    Result<bool> row = (*stmt)->Step();
    (*stmt)->Reset();
    return row;
  }

  // Writes the entry as a committed transaction of its own; a failure takes
  // back every row of this entry and nothing else.
  Status importLegacyEntry(const JournalEntry& entry, const std::string& source_path,
                           std::string_view day, const Time& now) {
    const std::string context = "import legacy entry " + entry.EntryID;
    Status saved = execute(kSavepoint);
    if (!saved) return saved.error().Wrap(context);
    Status rows = InsertRows(entry, source_path, day, now);
    if (rows) rows = execute(kRelease);
    if (!rows) {
      // These fail only when sqlite already dropped the whole transaction;
      // the batch's commit then fails too and counts nothing.
      (void)execute(kRollbackTo);
      (void)execute(kRelease);
      return rows.error().Wrap(context);
    }
    ++pending_;
    return OkStatus();
  }

  int pending() const { return pending_; }

  // Remembers a day file as read, in this batch: a batch that is not
  // committed takes the file's row back with its entries.
  Status RememberFile(const std::string& relative, int64_t size, int64_t modified_ns,
                      const std::string& sha256, const std::vector<SkippedLine>& skipped,
                      const Time& now) {
    return execute(kRememberFile, relative, size, modified_ns, sha256, EncodeSkippedLines(skipped),
                   ledger::StoredTime(now));
  }

  Status RestampFile(const std::string& relative, int64_t size, int64_t modified_ns) {
    return execute(kRestampFile, size, modified_ns, relative);
  }

  Status Commit() {
    // Statements must not be in progress at COMMIT.
    for (std::optional<sql::Statement>& stmt : statements_) {
      if (stmt) stmt->Reset();
    }
    return tx_.Commit();
  }

 private:
  Result<sql::Statement*> statement(Slot slot) {
    std::optional<sql::Statement>& stmt = statements_[slot];
    if (!stmt) {
      Result<sql::Statement> prepared = tx_.Prepare(kStatements[slot]);
      if (!prepared) return prepared.error();
      stmt.emplace(std::move(*prepared));
    }
    return &*stmt;
  }

  template <typename... Args>
  Status execute(Slot slot, const Args&... args) {
    Result<sql::Statement*> stmt = statement(slot);
    if (!stmt) return stmt.error();
    (*stmt)->Reset();
    (*stmt)->BindAll(args...);
    Result<int64_t> changed = (*stmt)->Execute();
    if (!changed) return changed.error();
    return OkStatus();
  }

  Status InsertRows(const JournalEntry& entry, const std::string& source_path, std::string_view day,
                    const Time& now) {
    const std::string& id = entry.EntryID;
    const std::string intake_id = LegacyIntakeID(id);
    const std::string tx_id = LegacyTransactionID(id);
    const std::string operation_id = LegacyOperationID(id);
    const std::string receipt_id = LegacyReceiptID(id);
    const std::string at = ledger::StoredTime(entry.Timestamp);
    const std::string imported_at = ledger::StoredTime(now);
    const std::string& payload = entry.Parsed.text;
    json::Json dates = json::Json::array();
    dates.push_back(std::string(day));
    json::Json detail = json::Json::object();
    detail["source_path"] = source_path;

    CORVANE_RETURN_IF_ERROR(execute(kInsertIntake, intake_id, at, entry.Source, entry.Lang,
                                    entry.RawText, LegacyIntakeHash(id)));
    CORVANE_RETURN_IF_ERROR(execute(kInsertTransaction, tx_id, intake_id, ledger::kStateCommitted,
                                    ledger::kLegacyContractVersion, at, at, at, receipt_id));
    CORVANE_RETURN_IF_ERROR(execute(kInsertOperation, operation_id, tx_id, entry.Category,
                                    intake::kOperationAdd, day, payload));
    CORVANE_RETURN_IF_ERROR(execute(kInsertEntry, id, operation_id, entry.Category, day, at,
                                    intake_id, payload, ledger::kLifecycleActive));
    CORVANE_RETURN_IF_ERROR(execute(kInsertReceipt, receipt_id, tx_id, at, json::Encode(dates)));
    CORVANE_RETURN_IF_ERROR(execute(kInsertReceiptEntry, receipt_id, id));
    CORVANE_RETURN_IF_ERROR(ledger::AppendTransactionEvent(tx_, tx_id, ledger::kEventLegacyImported,
                                                           now, json::Encode(detail)));
    return execute(kInsertLegacyImport, id, source_path, imported_at, tx_id);
  }

  sql::Transaction tx_;
  // After tx_, so they are finalized before it ends.
  std::array<std::optional<sql::Statement>, kSlotCount> statements_;
  int pending_ = 0;
};

// Keeps the connection's temporary files in memory while it lives. Every
// entry's savepoint copies the pages it touches into a sub-journal; as a file
// that copy would be written out once per entry and cost more than the
// inserts themselves. The previous setting comes back afterwards. Failing to
// change it only costs speed, so errors are ignored.
class MemoryTempStore {
 public:
  MemoryTempStore(sql::Database& db, const Context& ctx) : db_(db) {
    sql::Lease lease = db_.Acquire(ctx);
    {
      Result<sql::Statement> row = lease.QueryOne("PRAGMA temp_store");
      if (!row) return;
      previous_ = row->ColumnInt64(0);
    }
    if (previous_ != kMemory) (void)lease.Exec("PRAGMA temp_store = MEMORY");
  }
  ~MemoryTempStore() {
    if (previous_ == kMemory) return;
    // Also after a cancelled import: the connection outlives it.
    sql::Lease lease = db_.Acquire();
    (void)lease.Exec(previous_ == kFile ? "PRAGMA temp_store = FILE"
                                        : "PRAGMA temp_store = DEFAULT");
  }

 private:
  static constexpr int64_t kFile = 1;
  static constexpr int64_t kMemory = 2;

  sql::Database& db_;
  // kMemory also when there is nothing to restore.
  int64_t previous_ = kMemory;
};

// One run of the import. Owns the open batch and the count of entries whose
// batch committed: only those are durable.
class LegacyImporter {
 public:
  LegacyImporter(sql::Database& db, const Context& ctx, const Time& now, int batch_size)
      : db_(db), ctx_(ctx), now_(now), batch_size_(batch_size) {}

  Status Run(const std::string& folder) {
    Result<std::vector<std::string>> paths = LegacyDayFiles(folder);
    if (!paths) return paths.error();
    {
      sql::Lease lease = db_.Acquire(ctx_);
      Result<ImportedFiles> known = LoadImportedFiles(lease);
      if (!known) return known.error();
      known_ = std::move(*known);
    }
    // A window of files at a time bounds what is held in memory.
    const std::size_t threads = HardwareThreads();
    const std::size_t window = 16 * threads;
    std::vector<ScannedDayFile> scanned;
    for (std::size_t first = 0; first < paths->size(); first += window) {
      const std::size_t count = std::min(window, paths->size() - first);
      scanned.assign(count, ScannedDayFile{});
      ParallelFor(count, threads, [&](std::size_t i) {
        const std::string& source_path = (*paths)[first + i];
        auto known = known_.find(RelativeDayFile(source_path));
        ScanDayFile(source_path, known == known_.end() ? nullptr : &known->second, &scanned[i]);
      });
      for (std::size_t i = 0; i < count; ++i) {
        Status file = ImportFile((*paths)[first + i], scanned[i]);
        if (!file) {
          // What was imported before the stop stays imported.
          (void)CommitBatch();
          return file;
        }
      }
    }
    return CommitBatch();
  }

  int committed() const { return committed_; }
  std::vector<SkippedLine>& skipped() { return skipped_; }

 private:
  Status ImportFile(const std::string& source_path, ScannedDayFile& scanned) {
    if (scanned.skipped) return OkStatus();
    const std::string relative = RelativeDayFile(source_path);
    if (scanned.look != ScannedDayFile::Look::kRead) {
      const ImportedFile& known = known_.at(relative);
      if (scanned.look == ScannedDayFile::Look::kSameBytes) {
        Result<LegacyBatch*> open = batch();
        if (!open) return open.error();
        CORVANE_RETURN_IF_ERROR((*open)->RestampFile(relative, scanned.size, scanned.modified_ns));
      }
      std::vector<SkippedLine> again = SkippedLinesOf(known, source_path);
      std::move(again.begin(), again.end(), std::back_inserter(skipped_));
      return OkStatus();
    }
    const std::string dir = path::Dir(source_path);
    const std::string category = path::Base(dir);
    const std::string name = path::Base(source_path);
    const std::string day = name.substr(0, name.size() - kDayFileExtension.size());
    std::vector<SkippedLine>& skipped = scanned.skipped_lines;
    Status stop = scanned.stop;
    for (const ScannedEntry& scanned_entry : scanned.entries) {
      Result<std::string> refused = ImportEntry(source_path, category, day, scanned_entry.entry);
      if (!refused) {
        stop = refused.error();
        break;
      }
      if (!refused->empty()) {
        skipped.push_back(SkippedLine{source_path, scanned_entry.line, std::move(*refused)});
      }
    }
    // Lines the scan passed over and lines the store refused, in file order.
    std::stable_sort(skipped.begin(), skipped.end(),
                     [](const SkippedLine& a, const SkippedLine& b) { return a.line < b.line; });
    if (stop) {
      // With the file's last entries, so the file is never remembered as
      // read while some of its rows are missing.
      Result<LegacyBatch*> open = batch();
      if (!open) return open.error();
      stop = (*open)->RememberFile(relative, scanned.size, scanned.modified_ns, scanned.sha256,
                                   skipped, now_);
    }
    std::move(skipped.begin(), skipped.end(), std::back_inserter(skipped_));
    return stop;
  }

  // Imports the entry unless it was already. Gives why when this one line
  // cannot be imported, else an empty text; an error stops the import.
  Result<std::string> ImportEntry(const std::string& source_path, const std::string& category,
                                  const std::string& day, const JournalEntry& entry) {
    if (!TrimSpace(entry.EntryID).empty()) {
      Result<LegacyBatch*> open = batch();
      if (!open) return open.error();
      Result<bool> imported = (*open)->LegacyEntryImported(entry.EntryID);
      if (!imported) return imported.error();
      if (*imported) return std::string();
    }
    // The check's own message may quote the line; the reason must not.
    if (!validateLegacyEntry(entry, category, day))
      return std::string("incompatible journal entry");

    Result<LegacyBatch*> open = batch();
    if (!open) return open.error();
    Status written = (*open)->importLegacyEntry(entry, source_path, day, now_);
    if (!written) {
      // A conflict with what the store holds (an id that is already an
      // entry) belongs to this line alone; its savepoint took its rows back.
      if (!written.error().Is(ErrorKind::kConstraint)) return written.error();
      return std::string("conflicts with what the ledger holds");
    }
    if ((*open)->pending() >= batch_size_) {
      CORVANE_RETURN_IF_ERROR(CommitBatch());
    }
    return std::string();
  }

  Result<LegacyBatch*> batch() {
    if (!batch_) {
      Result<sql::Transaction> tx = db_.BeginImmediate(ctx_);
      if (!tx) return tx.error();
      batch_.emplace(std::move(*tx));
    }
    return &*batch_;
  }

  // A batch whose commit fails leaves nothing behind (the transaction is
  // rolled back when it goes), so it is not counted.
  Status CommitBatch() {
    if (!batch_) return OkStatus();
    Status done = batch_->Commit();
    if (done) committed_ += batch_->pending();
    batch_.reset();
    return done;
  }

  sql::Database& db_;
  const Context& ctx_;
  const Time& now_;
  const int batch_size_;
  ImportedFiles known_;
  std::optional<LegacyBatch> batch_;
  int committed_ = 0;
  std::vector<SkippedLine> skipped_;
};

}  // namespace

}  // namespace corvane::journal::files

namespace corvane::journal::ledger {

Status TransactionStore::ImportLegacyJSONL(const Context& ctx, const std::string& folder,
                                           const Time& now, int* imported,
                                           std::vector<files::SkippedLine>* skipped,
                                           int batch_size) {
  *imported = 0;
  skipped->clear();
  files::MemoryTempStore temp_store(*db_, ctx);
  files::LegacyImporter importer(*db_, ctx, now, batch_size);
  Status done = importer.Run(folder);
  *imported = importer.committed();
  *skipped = std::move(importer.skipped());
  return done;
}

}  // namespace corvane::journal::ledger
