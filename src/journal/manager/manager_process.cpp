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

std::string continuationText(std::string_view earlier, std::string_view followUp) {
  std::string text = "Earlier journal report that could not be structured:\n";
  text += earlier;
  text += "\nPatient follow-up:\n";
  text += followUp;
  text += "\nReturn complete operations using both messages. Preserve every reported fact.";
  return text;
}

std::string clarificationText(const ledger::OpenClarification& open, std::string_view answer) {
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

json::Json failedOutcome(const Error& error) {
  json::Json outcome = json::Json::object();
  outcome["status"] = "failed";
  outcome["error"] = error.message();
  outcome["continuity"] = "open";
  return outcome;
}

json::Json extractedOutcome(const intake::OperationExtraction& extraction) {
  json::Json outcome = json::Json::object();
  outcome["status"] = "extracted";
  // Embedded as encoded so the extraction keeps its own field order inside
  // the sorted outcome.
  json::Set(outcome, "extraction", json::ToRaw(extraction.ToJson()));
  return outcome;
}

json::Json projectionFailedOutcome(const Error& error, const std::string& receiptID) {
  json::Json outcome = json::Json::object();
  outcome["status"] = "fhir_projection_failed";
  outcome["error"] = error.message();
  outcome["receipt_id"] = receiptID;
  return outcome;
}

ProcessResult skipped() {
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

std::string intakeFingerprint(const Time& receivedAt, std::string_view rawText) {
  Sha256 hash;
  hash.Update(receivedAt.FormatRFC3339Nano());
  hash.Update(std::string_view("\0", 1));
  hash.Update(rawText);
  return hash.FinishHex();
}

Manager::Manager(std::shared_ptr<intake::Extractor> extractor,
                 std::shared_ptr<ledger::TransactionStore> transactions,
                 std::shared_ptr<ReceiptProjector> projector, ManagerOptions options)
    : extractor_(std::move(extractor)),
      transactions_(std::move(transactions)),
      projector_(std::move(projector)),
      baseDir_(std::move(options.BaseDir)),
      intakeAuditDir_(std::move(options.IntakeAuditDir)),
      clock_(std::move(options.Now)),
      importSkippedLines_(options.ImportSkippedLines) {}

intake::OperationExtractor* Manager::operationExtractor() const {
  return dynamic_cast<intake::OperationExtractor*>(extractor_.get());
}

Result<ProcessResult> Manager::Process(const Context& ctx, std::string_view rawText,
                                       std::string_view source) {
  if (transactions_ != nullptr) {
    if (intake::OperationExtractor* extractor = operationExtractor()) {
      return processTransaction(ctx, *extractor, rawText, source);
    }
  }
  return processDirect(ctx, rawText, source);
}

Result<ProcessResult> Manager::processDirect(const Context& ctx, std::string_view rawText,
                                             std::string_view source) {
  if (extractor_ == nullptr) return Error("journal extractor is not configured");
  Result<journal::files::Extraction> extraction = extractor_->Extract(ctx, rawText);
  if (!extraction) return extraction.error();
  if (extraction->Category == kNoCategory) return skipped();

  const Time at = now();
  files::JournalEntry entry;
  entry.EntryID = newUUID();
  entry.SchemaVersion = std::string(kEntrySchemaVersion);
  entry.Category = extraction->Category;
  entry.Timestamp = at;
  entry.RawText = std::string(rawText);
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

Result<ProcessResult> Manager::processTransaction(const Context& ctx,
                                                  intake::OperationExtractor& extractor,
                                                  std::string_view rawText,
                                                  std::string_view source) {
  ledger::TransactionStore& store = *transactions_;
  const Time at = now();
  std::string text(rawText);

  // A report that an earlier message left unstructured may be completed by
  // this one. Lookup and resolve failures only lose that memory.
  std::optional<journal::ledger::OpenContinuity> continued;
  if (auto open = store.OpenContinuity(ctx); open && *open) {
    const journal::ledger::OpenContinuity& continuity = **open;
    if (at.Sub(continuity.CreatedAt) > kContinuityMaxAge || !likelyJournalContinuation(rawText)) {
      (void)store.ResolveContinuity(ctx, continuity.ID, "dismissed", at);
    } else {
      text = continuationText(continuity.RawText, rawText);
      continued = continuity;
    }
  }

  if (auto open = store.OpenClarification(ctx); open && *open) {
    const journal::ledger::OpenClarification& clarification = **open;
    if (clarificationDeclined(rawText)) {
      (void)store.ResolveClarification(ctx, clarification.ID, "dismissed", at);
      return skipped();
    }
    if (clarificationAnswered(rawText)) {
      text = clarificationText(clarification, rawText);
      (void)store.ResolveClarification(ctx, clarification.ID, "answered", at);
    } else {
      (void)store.ResolveClarification(ctx, clarification.ID, "dismissed", at);
    }
  }

  std::string journalContext;
  if (Result<std::string> context = ContextForMessage(at, text)) {
    journalContext = std::move(*context);
  }

  ledger::RawIntake intake{newUUID(),
                           at,
                           std::string(source),
                           "und",
                           std::string(rawText),
                           intakeFingerprint(at, rawText)};
  CORVANE_RETURN_IF_ERROR(store.SaveRawIntake(ctx, intake));

  Result<intake::OperationExtraction> extraction =
      extractor.ExtractOperations(ctx, text, at, journalContext);
  if (!extraction && shouldRetryJournalExtraction(extraction.error())) {
    extraction = extractor.ExtractOperations(ctx, text + std::string(kRecoveryInstruction), at,
                                             journalContext);
  }

  if (!extraction) {
    // Keep the report open so that a follow-up message can complete it.
    ledger::RawIntake fragment = intake;
    if (continued) fragment.RawText = continued->RawText + "\n" + std::string(rawText);
    (void)store.SaveOpenContinuity(ctx, fragment, at);
    (void)files::AppendRawIntakeAudit(intakeAuditDir_, intake, failedOutcome(extraction.error()));
    return extraction.error();
  }

  if (continued) (void)store.ResolveContinuity(ctx, continued->ID, "consumed", at);
  (void)store.UpdateRawIntakeLanguage(ctx, intake.ID, extraction->Language);
  intake.Language = extraction->Language;
  (void)files::AppendRawIntakeAudit(intakeAuditDir_, intake, extractedOutcome(*extraction));
  if (!extraction->Relevant) return skipped();

  std::vector<intake::Ambiguity> unknown =
      extraction->Ambiguities.value_or(std::vector<intake::Ambiguity>());
  normalizeForNonBlockingCommit(&*extraction, at);

  const std::string transactionID = newUUID();
  // Draft and commit land together or not at all: a failed commit is
  // recorded as failed, never left pending for the next start to commit.
  Result<ledger::JournalReceipt> receipt = store.SaveAndCommitDraft(
      ctx, transactionID, intake.ID, *extraction, at, projector_ != nullptr);
  if (!receipt) return receipt.error();

  if (!unknown.empty()) {
    (void)store.SaveOpenClarification(ctx, transactionID, unknown.front().Question, at);
  }
  // The ledger holds the record from here on: a copy that cannot be written
  // now does not make the message unsaved, and is made good later.
  const Copies copies = projectAfterCommit(ctx, transactionID);
  if (!copies.fhir) {
    (void)files::AppendRawIntakeAudit(intakeAuditDir_, intake,
                                      projectionFailedOutcome(copies.fhir.error(), receipt->ID));
  }

  ProcessResult result;
  result.Saved = true;
  result.Summary = extraction->Summary;
  result.Extraction = std::move(*extraction);
  result.Receipt = std::move(*receipt);
  result.Unknown = std::move(unknown);
  return result;
}

}  // namespace corvane::journal::manager
