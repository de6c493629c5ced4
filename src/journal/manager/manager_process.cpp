// Turning one chat message into a committed journal transaction (or, without
// a transaction store, into one day-file entry).

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/log.h"
#include "core/random.h"
#include "core/sha256.h"
#include "journal/files/journal_files.h"
#include "journal/files/storage.h"
#include "journal/manager/manager.h"

namespace corvane::journal::manager {
namespace {

// An unstructured report older than this is no longer continued.
constexpr std::chrono::seconds kContinuityMaxAge(1800);

constexpr std::string_view kLabResults = "lab_results";
constexpr std::string_view kNoCategory = "none";
constexpr std::string_view kEntrySchemaVersion = "1.0";

constexpr std::string_view kRecoveryInstruction =
    "\n\nRecovery instruction: the previous structured extraction failed. If this reports a "
    "patient event, return at least one complete operation and preserve all stated facts. Use "
    "unknown metadata for unresolved values rather than omitting the event.";

std::string ContinuationText(std::string_view earlier, std::string_view follow_up) {
  std::string text = "Earlier journal report that could not be structured:\n";
  text += earlier;
  text += "\nPatient follow-up:\n";
  text += follow_up;
  text += "\nReturn complete operations using both messages. Preserve every reported fact.";
  return text;
}

std::string ClarificationText(const ledger::OpenClarification& open, std::string_view answer) {
  std::string text = "Earlier patient report:\n";
  text += open.RawText;
  text += "\nRazora clarification:\n";
  text += open.Question;
  text += "\nPatient answer:\n";
  text += answer;
  text +=
      "\nInterpret this as a correction of the earlier committed record, not as an unrelated new "
      "event.";
  return text;
}

json::Json FailedOutcome(const Error& error) {
  json::Json outcome = json::Json::object();
  outcome["status"] = "failed";
  outcome["error"] = error.message();
  outcome["continuity"] = "open";
  return outcome;
}

json::Json ExtractedOutcome(const intake::OperationExtraction& extraction) {
  json::Json outcome = json::Json::object();
  outcome["status"] = "extracted";
  // Embedded as encoded so the extraction keeps its own field order inside
  // the sorted outcome.
  json::Set(outcome, "extraction", json::ToRaw(extraction.ToJson()));
  return outcome;
}

ProcessResult Skipped() {
  ProcessResult result;
  result.Skipped = true;
  return result;
}

}  // namespace

std::string newUUID() {
  Result<std::string> id = NewUUID();
  if (!id) {
    // Identifiers without randomness could collide with stored records.
    LogLine("journal: random source failed: " + id.error().message());
    std::abort();
  }
  return std::move(*id);
}

std::string IntakeFingerprint(const Time& received_at, std::string_view raw_text) {
  Sha256 hash;
  hash.Update(received_at.FormatRFC3339Nano());
  hash.Update(std::string_view("\0", 1));
  hash.Update(raw_text);
  return hash.FinishHex();
}

Manager::Manager(std::shared_ptr<intake::Extractor> extractor,
                 std::shared_ptr<ledger::TransactionStore> transactions,
                 std::shared_ptr<ReceiptProjector> projector, ManagerOptions options)
    : extractor_(std::move(extractor)),
      local_extractor_(std::move(options.local_extractor)),
      transactions_(std::move(transactions)),
      projector_(std::move(projector)),
      baseDir_(std::move(options.BaseDir)),
      intake_audit_dir_(std::move(options.IntakeAuditDir)),
      clock_(std::move(options.Now)),
      import_skipped_lines_(options.import_skipped_lines) {}

intake::OperationExtractor* Manager::OperationExtractor() const {
  return dynamic_cast<intake::OperationExtractor*>(extractor_.get());
}

Result<ProcessResult> Manager::Process(const Context& ctx, std::string_view raw_text,
                                       std::string_view source, ExtractionModel model) {
  intake::Extractor* extractor = extractor_.get();
  if (model == ExtractionModel::kLocal) {
    // Never the cloud one instead: the patient chose to keep this turn local.
    if (local_extractor_ == nullptr) return Error("local journal extractor is not configured");
    extractor = local_extractor_.get();
  }
  if (transactions_ != nullptr) {
    if (auto* operations = dynamic_cast<intake::OperationExtractor*>(extractor)) {
      return ProcessTransaction(ctx, *operations, raw_text, source);
    }
  }
  return ProcessDirect(ctx, extractor, raw_text, source);
}

Result<ProcessResult> Manager::ProcessDirect(const Context& ctx, intake::Extractor* extractor,
                                             std::string_view raw_text, std::string_view source) {
  if (extractor == nullptr) return Error("journal extractor is not configured");
  Result<journal::files::Extraction> extraction = extractor->Extract(ctx, raw_text);
  if (!extraction) return extraction.error();
  if (extraction->Category == kNoCategory) return Skipped();

  const Time at = now();
  files::JournalEntry entry;
  entry.EntryID = newUUID();
  entry.SchemaVersion = std::string(kEntrySchemaVersion);
  entry.Category = extraction->Category;
  entry.Timestamp = at;
  entry.RawText = std::string(raw_text);
  entry.Lang = extraction->Lang;
  entry.Parsed = extraction->Parsed;
  entry.ParserVersion = std::string(kDirectParserVersion);
  entry.Source = std::string(source);

  ProcessResult result;
  if (entry.Category == kLabResults) {
    // Lab results are written only once the patient confirms them.
    const std::string token = newUUID();
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_[token] = entry;
    }
    result.Entry = std::move(entry);
    result.PendingToken = token;
    return result;
  }

  {
    std::lock_guard<std::mutex> lock(ioMu_);
    Status appended = files::AppendEntry(baseDir_, entry);
    if (!appended) return appended.error();
  }
  // The entry is on disk; a stale window only costs the models some context.
  (void)PreloadRecent(at);
  result.Entry = std::move(entry);
  result.Saved = true;
  return result;
}

Result<ProcessResult> Manager::ProcessTransaction(const Context& ctx,
                                                  intake::OperationExtractor& extractor,
                                                  std::string_view raw_text,
                                                  std::string_view source) {
  ledger::TransactionStore& store = *transactions_;
  const Time at = now();
  std::string text(raw_text);

  // A report that an earlier message left unstructured may be completed by
  // this one. Lookup and resolve failures only lose that memory.
  std::optional<journal::ledger::OpenContinuity> continued;
  if (auto open = store.OpenContinuity(ctx); open && *open) {
    const journal::ledger::OpenContinuity& continuity = **open;
    if (at.Sub(continuity.CreatedAt) > kContinuityMaxAge || !likelyJournalContinuation(raw_text)) {
      (void)store.ResolveContinuity(ctx, continuity.ID, "dismissed", at);
    } else {
      text = ContinuationText(continuity.RawText, raw_text);
      continued = continuity;
    }
  }

  if (auto open = store.OpenClarification(ctx); open && *open) {
    const journal::ledger::OpenClarification& clarification = **open;
    if (clarificationDeclined(raw_text)) {
      (void)store.ResolveClarification(ctx, clarification.ID, "dismissed", at);
      return Skipped();
    }
    if (clarificationAnswered(raw_text)) {
      text = ClarificationText(clarification, raw_text);
      (void)store.ResolveClarification(ctx, clarification.ID, "answered", at);
    } else {
      (void)store.ResolveClarification(ctx, clarification.ID, "dismissed", at);
    }
  }

  std::string journal_context;
  if (Result<std::string> context = ContextForMessage(at, text)) {
    journal_context = std::move(*context);
  }

  ledger::RawIntake intake{newUUID(),
                           at,
                           std::string(source),
                           "und",
                           std::string(raw_text),
                           IntakeFingerprint(at, raw_text)};
  CORVANE_RETURN_IF_ERROR(store.SaveRawIntake(ctx, intake));

  Result<intake::OperationExtraction> extraction =
      extractor.ExtractOperations(ctx, text, at, journal_context);
  if (!extraction && ShouldRetryJournalExtraction(extraction.error())) {
    extraction = extractor.ExtractOperations(ctx, text + std::string(kRecoveryInstruction), at,
                                             journal_context);
  }

  if (!extraction) {
    // Keep the report open so that a follow-up message can complete it.
    ledger::RawIntake fragment = intake;
    if (continued) fragment.RawText = continued->RawText + "\n" + std::string(raw_text);
    (void)store.SaveOpenContinuity(ctx, fragment, at);
    (void)files::AppendRawIntakeAudit(intake_audit_dir_, intake, FailedOutcome(extraction.error()));
    return extraction.error();
  }

  if (continued) (void)store.ResolveContinuity(ctx, continued->ID, "consumed", at);
  (void)store.UpdateRawIntakeLanguage(ctx, intake.ID, extraction->Language);
  intake.Language = extraction->Language;
  (void)files::AppendRawIntakeAudit(intake_audit_dir_, intake, ExtractedOutcome(*extraction));
  if (!extraction->Relevant) return Skipped();

  std::vector<intake::Ambiguity> unknown =
      extraction->Ambiguities.value_or(std::vector<intake::Ambiguity>());
  NormalizeForNonBlockingCommit(&*extraction, at);

  const std::string transaction_id = newUUID();
  // Draft and commit land together or not at all: a failed commit is
  // recorded as failed, never left pending for the next start to commit.
  Result<ledger::JournalReceipt> receipt = store.SaveAndCommitDraft(
      ctx, transaction_id, intake.ID, *extraction, at, projector_ != nullptr);
  if (!receipt) return receipt.error();

  if (!unknown.empty()) {
    (void)store.SaveOpenClarification(ctx, transaction_id, unknown.front().Question, at);
  }
  // The ledger holds the record from here on, durably: the copies follow
  // the reply, and a copy that cannot be written does not make the message
  // unsaved. What a kill or a failure leaves owed is made good later.
  QueueCopies(transaction_id, intake, receipt->ID);

  ProcessResult result;
  result.Saved = true;
  result.Summary = extraction->Summary;
  result.Extraction = std::move(*extraction);
  result.Receipt = std::move(*receipt);
  result.Unknown = std::move(unknown);
  return result;
}

}  // namespace corvane::journal::manager
