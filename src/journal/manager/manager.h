#ifndef CORVANE_JOURNAL_MANAGER_MANAGER_H_
#define CORVANE_JOURNAL_MANAGER_MANAGER_H_

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/serial_worker.h"
#include "core/time.h"
#include "journal/files/records.h"
#include "journal/intake/extractor.h"
#include "journal/intake/operations.h"
#include "journal/ledger/ledger_records.h"
#include "journal/ledger/transaction_store.h"

// The journal's front door: every chat message is offered here, turned into
// journal operations by the model and committed at once as one auditable
// transaction. Also the review of older drafts and the recent-journal text
// that the models see.
namespace corvane::journal::manager {

// Projects a committed receipt into the clinical (FHIR) store.
class ReceiptProjector {
 public:
  virtual ~ReceiptProjector() = default;
  virtual Status ProjectReceipt(const Context& ctx, const ledger::JournalReceipt& receipt) = 0;
};

// What became of one message.
struct ProcessResult {
  // Older path: the entry made.
  files::JournalEntry Entry;
  // A transaction was committed (older path: the entry was written).
  bool Saved = false;
  // Not journal material, or a declined clarification.
  bool Skipped = false;
  // Older path: a lab result waiting for Confirm.
  std::string PendingToken;
  // The model's Russian summary of the committed changes.
  std::string Summary;
  // As committed, after normalisation.
  std::optional<intake::OperationExtraction> Extraction;
  std::optional<ledger::JournalReceipt> Receipt;
  // The model's ambiguities, as the model returned them.
  std::vector<intake::Ambiguity> Unknown;
};

// The result of confirming or declining a draft.
struct ConfirmedTransaction {
  ledger::JournalReceipt Receipt;  // empty when declined
  bool Saved = false;
};

// The result of confirming or declining a lab result of the older path.
struct ConfirmedEntry {
  files::JournalEntry Entry;
  bool Saved = false;
};

// The parser version written into entries of the older direct path.
inline constexpr std::string_view kDirectParserVersion = "gpt-5.6-luna/1";

// Which model turns a message into journal operations: the chat turn's
// own kind, so that a turn on the local model stays on this computer.
enum class ExtractionModel { kCloud, kLocal };

// The manager's settings.
struct ManagerOptions {
  // The journals folder: day files and receipt projection files.
  std::string BaseDir;
  // The intake audit folder.
  std::string IntakeAuditDir;
  // The clock; the system clock when empty.
  NowFn Now;
  // Day-file lines the start-up import passed over.
  int import_skipped_lines = 0;
  // The extractor of messages sent to the local model (may be absent: then
  // such messages fail rather than go to the cloud).
  std::shared_ptr<intake::Extractor> local_extractor;
};

class Manager {
 public:
  // `extractor` turns messages into entries, and into operations when it is
  // also an OperationExtractor; without one every message fails with
  // "journal extractor is not configured". `transactions` is the ledger;
  // without it the older direct path writes day files and drafts are
  // "transaction journal is unavailable". `projector` makes the FHIR copies;
  // without it none are owed.
  Manager(std::shared_ptr<intake::Extractor> extractor,
          std::shared_ptr<ledger::TransactionStore> transactions,
          std::shared_ptr<ReceiptProjector> projector, ManagerOptions options);

  // Whether messages are committed to the ledger (else the older path).
  bool HasLedger() const { return transactions_ != nullptr; }

  // Day-file lines left out because they could not be read: those of the
  // start-up import and those of the latest reload of the recent window.
  int SkippedLines() const { return import_skipped_lines_ + recent_skipped_.load(); }

  // --- Processing a message (manager_process.cpp) ---

  // Offers one non-blank chat message to the journal. source is "voice" or
  // "user_text"; `model` says which extractor reads it. The context cancels
  // the model request and the store work.
  Result<ProcessResult> Process(const Context& ctx, std::string_view raw_text,
                                std::string_view source,
                                ExtractionModel model = ExtractionModel::kCloud);

  // Makes good the day-file lines and FHIR versions that committed
  // transactions still owe (a copy that failed after its commit); returns
  // how many transactions were completed. Idempotent: copies already made
  // are not made again. Run at start-up and after a failed copy, with the
  // next commit. Reads only the transactions recorded as incomplete.
  Result<int> ReconcileProjections(const Context& ctx);

  // Returns once the copies of every transaction committed before the call
  // are written, or left owed to the reconciler. A message's copies are
  // made after its reply, in commit order; whoever reads the day files or
  // the FHIR store as the ledger stands waits here first.
  void WaitForCopies() { copies_.Wait(); }

  // --- Drafts (manager_drafts.cpp) ---

  // Commits every draft left by earlier versions; returns how many were
  // committed. A failing commit marks its draft failed and is not counted.
  Result<int> FinalizePendingDrafts(const Context& ctx);
  Result<std::vector<ledger::DraftRecord>> PendingTransactionDrafts(const Context& ctx);
  // token is the transaction id; approved false cancels the draft.
  Result<ConfirmedTransaction> ConfirmTransaction(const Context& ctx, std::string_view token,
                                                  bool approved);
  // Sends the draft and the patient's correction to the model and stores
  // the revised draft. source is accepted and not used.
  Result<ledger::DraftRecord> ReviseTransaction(const Context& ctx, std::string_view token,
                                                std::string_view correction,
                                                std::string_view source);
  // Older path: confirms or declines a lab result waiting in memory.
  Result<ConfirmedEntry> Confirm(std::string_view token, bool approved);
  // The ledger's entries in force from one day through another, each with
  // its transaction (TransactionStore::EffectiveDays).
  Result<std::vector<ledger::DayEntry>> EffectiveDays(const Context& ctx, std::string_view from,
                                                      std::string_view through);

  // --- Recent journal context (manager_context.cpp) ---

  // The bracketed instruction line for the seven days up to now, then one
  // JSON record per line. message does not change the text.
  Result<std::string> ContextForMessage(const Time& now, std::string_view message);
  // Reloads the older path's cache of the window from the day files.
  Status PreloadRecent(const Time& now);

 private:
  Result<ProcessResult> ProcessTransaction(const Context& ctx,
                                           intake::OperationExtractor& extractor,
                                           std::string_view raw_text, std::string_view source);
  Result<ProcessResult> ProcessDirect(const Context& ctx, intake::Extractor* extractor,
                                      std::string_view raw_text, std::string_view source);
  Result<std::string> EffectiveContextForMessage(const Time& now, std::string_view message);
  intake::OperationExtractor* OperationExtractor() const;
  // The outcome of making a committed transaction's copies.
  struct Copies {
    Status day_lines;
    Status fhir;
  };
  // Writes the copies the transaction still owes, as the ledger records
  // them; what is written is recorded, what fails is left owed.
  Copies ProjectCommitted(const Context& ctx, std::string_view transaction_id);
  // projectCommitted after a commit: failures are logged (never the
  // patient's text) and left to the reconciler; a success while copies are
  // owed runs it.
  Copies ProjectAfterCommit(const Context& ctx, std::string_view transaction_id);
  // Queues ProjectAfterCommit of a committed transaction behind the copies
  // already owed. With an intake, a failed FHIR copy is audited against it.
  void QueueCopies(std::string transaction_id, std::optional<ledger::RawIntake> intake = {},
                   std::string receipt_id = {});
  Time now() const { return NowOr(clock_); }

  const std::shared_ptr<intake::Extractor> extractor_;
  const std::shared_ptr<intake::Extractor> local_extractor_;
  const std::shared_ptr<ledger::TransactionStore> transactions_;
  const std::shared_ptr<ReceiptProjector> projector_;
  const std::string baseDir_;
  const std::string intake_audit_dir_;
  const NowFn clock_;
  const int import_skipped_lines_;

  // Lock order wherever both are held: ioMu_ before mu_.
  std::mutex ioMu_;  // day-file writes and the reload of the window
  std::mutex mu_;    // pending_, recent_, recentLoadedAt_
  std::map<std::string, files::JournalEntry> pending_;
  std::vector<files::JournalEntry> recent_;
  Time recentLoadedAt_;
  // Lines the latest reload of the window left out; a count, not a sum, as
  // every reload reads the same files again.
  std::atomic<int> recent_skipped_{0};
  // Held while a transaction's copies are checked and written, so that the
  // reconciler and a commit never both write the same line.
  std::mutex projection_mu_;
  // A copy failed since the last complete reconciliation.
  std::atomic<bool> projections_behind_{false};
  // The context's line of each entry of the latest window, by entry id. An
  // id's line never changes (a correction makes a new entry), and building
  // it anew for every message was a large share of a turn's own work.
  std::mutex context_mu_;
  std::unordered_map<std::string, std::string> context_lines_;  // guarded by context_mu_
  // The window's lines as last read, kept while neither the window's days
  // nor the ledger's entries change (TransactionStore::EntriesVersion).
  struct ContextBody {
    int64_t version = -1;
    std::string first;
    std::string last;
    std::string text;
  };
  ContextBody context_body_;  // guarded by context_mu_
  // Makes the copies of committed transactions off the reply's path. Last:
  // stopping it runs what is queued while everything it uses still exists.
  SerialWorker copies_;
};

// A random version-4 UUID; a failing random source ends the process.
std::string newUUID();

// The intake fingerprint: SHA-256 (lower-case hex) of the reception moment
// (RFC 3339, nanoseconds trimmed, its own offset), a NUL byte and the text.
std::string IntakeFingerprint(const Time& received_at, std::string_view raw_text);

// Word lists deciding how a message relates to an open continuity or
// clarification. Each trims and lower-cases the text first.
bool likelyJournalContinuation(std::string_view text);
bool clarificationDeclined(std::string_view text);
bool clarificationAnswered(std::string_view text);
// Whether a failed extraction is worth one more model call.
bool ShouldRetryJournalExtraction(const std::optional<Error>& error);

// Makes an extraction committable without asking first: undated operations
// get now's day, and payloads carry the open notes under "unknown". A null
// extraction is left alone.
void NormalizeForNonBlockingCommit(intake::OperationExtraction* extraction, const Time& now);

// Revision helpers: keep the draft when the model's revision only corrects
// items that exist solely in this draft.
intake::OperationExtraction reconcileDraftRevision(const intake::OperationExtraction& previous,
                                                   const intake::OperationExtraction& revised);
bool ApplyCorrectionToPendingAdd(std::vector<intake::ExtractedOperation>& operations,
                                 const intake::ExtractedOperation& correction);
std::optional<std::string> MergePendingItemCorrection(std::string_view original,
                                                      std::string_view correction,
                                                      std::string_view target_name);

}  // namespace corvane::journal::manager

#endif  // CORVANE_JOURNAL_MANAGER_MANAGER_H_
