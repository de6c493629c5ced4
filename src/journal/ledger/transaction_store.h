#ifndef CORVANE_JOURNAL_LEDGER_TRANSACTION_STORE_H_
#define CORVANE_JOURNAL_LEDGER_TRANSACTION_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "journal/files/json_lines.h"
#include "journal/files/legacy_import.h"
#include "journal/intake/operations.h"
#include "journal/ledger/ledger_records.h"
#include "sql/database.h"

// The journal's system of record: one SQLite file with every raw intake,
// every transaction and its state, drafts, the event log, and the (at most
// one) open clarification question and continuity fragment.
namespace corvane::journal::ledger {

// The `state` column of a transaction.
using TransactionState = std::string;

inline constexpr std::string_view kStateParsing = "parsing";
inline constexpr std::string_view kStatePending = "pending";
inline constexpr std::string_view kStateCommitted = "committed";
inline constexpr std::string_view kStateCancelled = "cancelled";
inline constexpr std::string_view kStateFailed = "failed";
inline constexpr std::string_view kStateNeedsClarification = "needs_clarification";

// The contract of transactions made from a chat message.
inline constexpr std::string_view kMessageContractVersion = "voice-journal-operations/1";
// The contract of transactions imported from older day files.
inline constexpr std::string_view kLegacyContractVersion = "legacy/1";

// Starts the message of a confirmation of a transaction decided before.
inline constexpr std::string_view kAlreadyDecided = "journal transaction is already ";

// The `lifecycle` column of a journal entry. Entries only ever leave active.
inline constexpr std::string_view kLifecycleActive = "active";
inline constexpr std::string_view kLifecycleSuperseded = "superseded";
inline constexpr std::string_view kLifecycleMoved = "moved";
inline constexpr std::string_view kLifecycleCancelled = "cancelled";

// A user message exactly as received.
struct RawIntake {
  std::string ID;
  Time ReceivedAt;
  // The message source the caller names.
  std::string Source;
  std::string Language;
  std::string RawText;
  // 64 lower-case hex digits, computed by the caller.
  std::string SHA256;
};

struct OpenClarification {
  std::string ID;
  std::string TransactionID;
  std::string Question;
  // The raw text of the intake behind the clarification's transaction.
  std::string RawText;
};

struct OpenContinuity {
  std::string ID;
  std::string RawText;
  Time CreatedAt;
};

// The copies a committed transaction still owes.
struct IncompleteProjection {
  JournalReceipt Receipt;
  bool day_lines_missing = false;
  bool fhir_missing = false;
};

class TransactionStore;

// Creates the file's directory (0700), opens the database on one connection
// and brings its schema up to date (sql::OpenStore). Either the whole schema
// is in place or nothing stays open.
Result<std::unique_ptr<TransactionStore>> OpenTransactionStore(const std::string& path);

// Every operation except Close takes a Context first and hands it to each
// database call. Times ("now") come from the caller's clock. Built only by
// OpenTransactionStore, so it always has an open database.
class TransactionStore {
 public:
  // Closes the database; closing again succeeds.
  Status Close();

  // The database, for the operations that live beside this file.
  sql::Database* DB() const { return db_.get(); }

  // One insert; a duplicate id fails on the primary key.
  Status SaveRawIntake(const Context& ctx, const RawIntake& intake);

  // Sets the intake's language; a blank language or an unknown id changes
  // nothing and succeeds.
  Status UpdateRawIntakeLanguage(const Context& ctx, std::string_view intake_id,
                                 std::string_view language);

  // Creates a pending transaction with its draft and a "draft_created" event.
  Status SaveDraft(const Context& ctx, std::string_view transaction_id,
                   std::string_view raw_intake_id, const intake::OperationExtraction& extraction,
                   const Time& now);

  // Dismisses any open clarification and opens a new one for the
  // transaction. A blank question writes nothing.
  Status SaveOpenClarification(const Context& ctx, std::string_view transaction_id,
                               std::string_view question, const Time& now);

  // The newest open clarification, or nothing.
  Result<std::optional<journal::ledger::OpenClarification>> OpenClarification(const Context& ctx);

  // status must be "answered" or "dismissed"; the id must be open.
  Status ResolveClarification(const Context& ctx, std::string_view id, std::string_view status,
                              const Time& now);

  // Dismisses any open continuity fragment and opens one holding the
  // intake's text.
  Status SaveOpenContinuity(const Context& ctx, const RawIntake& intake, const Time& now);

  // The newest open continuity fragment, or nothing.
  Result<std::optional<journal::ledger::OpenContinuity>> OpenContinuity(const Context& ctx);

  // status must be "consumed" or "dismissed". A fragment that is no longer
  // open is left alone and the call still succeeds.
  Status ResolveContinuity(const Context& ctx, std::string_view id, std::string_view status,
                           const Time& now);

  // --- Commit (transaction_commit.cpp) ---

  // Turns the draft of a pending (or needs_clarification) transaction into
  // operations, entries, lifecycle changes and a receipt, all in one
  // database transaction: on error nothing is written. A transaction that is
  // already committed returns its stored receipt and writes nothing.
  Result<JournalReceipt> CommitDraft(const Context& ctx, std::string_view transaction_id,
                                     const Time& now);

  // CommitDraft for a patient's confirmation: a transaction that is no
  // longer undecided (committed, cancelled, failed) is refused with a
  // message starting kAlreadyDecided and nothing is written; an unknown id
  // fails with kNoRows.
  Result<JournalReceipt> CommitUndecidedDraft(const Context& ctx, std::string_view transaction_id,
                                              const Time& now);

  // SaveDraft and CommitDraft as one database transaction, for a message
  // committed at once: a commit that cannot be made (a full disk, a crash)
  // leaves no pending draft behind, which the next start would otherwise
  // commit although the patient was told it was not saved. When the commit
  // fails, the transaction is recorded as SaveDraft then FailDraft would
  // leave it, again in one database transaction (and not at all when that
  // cannot be written either), and the commit's error is returned.
  Result<JournalReceipt> SaveAndCommitDraft(const Context& ctx, std::string_view transaction_id,
                                            std::string_view raw_intake_id,
                                            const intake::OperationExtraction& extraction,
                                            const Time& now, bool project_fhir = false);

  // --- Reading (effective_view.cpp) ---

  // The entries in force with from <= occurred_on <= through (both
  // "YYYY-MM-DD"), by day and then by recording time. No categories means
  // all of them.
  Result<std::vector<EffectiveEntry>> EffectiveRange(const Context& ctx,
                                                     const std::vector<std::string>& categories,
                                                     std::string_view from,
                                                     std::string_view through);

  // A number that grows whenever the entries in force may have changed:
  // every change to an entry comes with a new operation row, and operation
  // rows are never deleted. Read it before what it versions.
  Result<int64_t> EntriesVersion(const Context& ctx);

  // EffectiveRange over every category, each entry with the transaction
  // that made it.
  Result<std::vector<DayEntry>> EffectiveDays(const Context& ctx, std::string_view from,
                                              std::string_view through);

  // The operations of a committed transaction in draft order; empty for a
  // transaction that is unknown or not committed.
  Result<std::vector<ProjectionRecord>> TransactionProjection(const Context& ctx,
                                                              std::string_view transaction_id);

  // --- Drafts (transaction_drafts.cpp) ---

  // Drafts of pending and needs_clarification transactions, oldest first.
  Result<std::vector<DraftRecord>> PendingDraftRecords(const Context& ctx);

  // The draft of one transaction; an unknown id fails with kind kNoRows.
  Result<DraftRecord> Draft(const Context& ctx, std::string_view transaction_id);

  // Stores a revised extraction; the transaction becomes needs_clarification
  // when the revision has ambiguities, else pending.
  Status ReplaceDraft(const Context& ctx, std::string_view transaction_id,
                      const intake::OperationExtraction& extraction, const Time& now);

  // The patient declined the draft: cancelled, draft deleted.
  Status CancelDraft(const Context& ctx, std::string_view transaction_id, const Time& now);

  // The draft's commit failed: failed (if still undecided), draft deleted, and
  // a "failed" event with the cause in any case.
  Status FailDraft(const Context& ctx, std::string_view transaction_id, const Error& cause,
                   const Time& now);

  // --- Projection records (transaction_projections.cpp) ---

  // Committed transactions whose day-file lines or FHIR versions are still
  // missing, oldest commit first, with their receipts. Reads only those.
  Result<std::vector<IncompleteProjection>> IncompleteProjections(const Context& ctx);

  // The record of one transaction; nothing for one committed before records
  // were kept (or not committed).
  Result<std::optional<IncompleteProjection>> ProjectionOf(const Context& ctx,
                                                           std::string_view transaction_id);

  // Records, in one write, that the transaction's day-file lines (day_lines)
  // and its FHIR versions (fhir) are written; false leaves that copy as it
  // was, and both false writes nothing.
  Status MarkProjected(const Context& ctx, std::string_view transaction_id, bool day_lines,
                       bool fhir, const Time& now);

  // AppendReceiptProjection, leaving out the lines of this receipt that the
  // day files hold already: after a failure part way, a repair completes
  // the copy without a second line for any entry.
  Status AppendMissingReceiptLines(const Context& ctx, const std::string& folder,
                                   const JournalReceipt& receipt);

  // --- Files beside the database (journal_files.cpp, legacy_import.cpp) ---

  // Appends one projection line per receipt entry to the day file of the
  // entry's category and day under folder. Lines written before a failure
  // stay.
  Status AppendReceiptProjection(const Context& ctx, const std::string& folder,
                                 const JournalReceipt& receipt);

  // Imports the entry lines of the day files under folder that the store
  // does not know yet, each as a committed transaction, and sets *imported
  // to the number imported, also when it stops with an error (what was
  // imported before stays). A line that cannot be imported (too long, not
  // JSON, not an entry, not fit for its file, or in conflict with what the
  // store holds) is passed over and listed in *skipped in path and line
  // order, and the import goes on; only failures beyond one line (a file
  // that cannot be read, the database) stop it. Never changes a file.
  // Entries are committed batch_size at a time.
  Status ImportLegacyJSONL(const Context& ctx, const std::string& folder, const Time& now,
                           int* imported, std::vector<files::SkippedLine>* skipped,
                           int batch_size = files::kLegacyImportBatchSize);

 private:
  friend Result<std::unique_ptr<TransactionStore>> OpenTransactionStore(const std::string& path);
  explicit TransactionStore(std::unique_ptr<sql::Database> db);

  // The steps of SaveDraft, CommitDraft and FailDraft inside a database
  // transaction that the caller commits.
  static Status SaveDraftTx(sql::Transaction& tx, std::string_view transaction_id,
                            std::string_view raw_intake_id,
                            const intake::OperationExtraction& extraction, const Time& now);
  // project_fhir: whether the commit owes FHIR versions besides its
  // day-file lines.
  static Result<JournalReceipt> CommitDraftTx(sql::Transaction& tx, std::string_view transaction_id,
                                              const Time& now, bool project_fhir);
  static Status FailDraftTx(sql::Transaction& tx, std::string_view transaction_id,
                            const Error& cause, const Time& now);

  Status AppendReceiptLines(const Context& ctx, const std::string& folder,
                            const JournalReceipt& receipt, bool skip_written);

  std::unique_ptr<sql::Database> db_;
};

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_TRANSACTION_STORE_H_
