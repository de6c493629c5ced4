// Drafts left undecided by earlier versions of the journal: finalising them
// at start-up, listing, confirming, cancelling and revising them, and the
// confirmation of lab results that the older direct path keeps in memory;
// and the entries in force, for review by day.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "journal/files/storage.h"
#include "journal/manager/manager.h"

namespace corvane::journal::manager {
namespace {

constexpr const char* kNoTransactions = "transaction journal is unavailable";

// Both undated, or both dated the same day.
bool sameOperationDate(const intake::ExtractedOperation& a, const intake::ExtractedOperation& b) {
  if (!a.ResolvedDate || !b.ResolvedDate) return !a.ResolvedDate && !b.ResolvedDate;
  return *a.ResolvedDate == *b.ResolvedDate;
}

// A payload that is a JSON object, with sorted members at every depth.
std::optional<json::Json> DecodeObject(std::string_view text) {
  Result<json::OrderedJson> value = json::ParseDocument(text);
  if (!value || !value->is_object()) return std::nullopt;
  return json::Json(*value);
}

// Item names are compared trimmed and without regard to letter case; a name
// that is not text (say the number 2) is compared as it prints ("2"). An
// item without a name matches nothing.
std::optional<std::string> ItemName(const json::Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto name = item.find("name");
  if (name == item.end() || name->is_null()) return std::nullopt;
  const std::string printed =
      name->is_string() ? name->get_ref<const std::string&>() : json::Encode(*name);
  return ToLowerUnicode(TrimSpace(printed));
}

}  // namespace

Result<int> Manager::FinalizePendingDrafts(const Context& ctx) {
  if (transactions_ == nullptr) return 0;
  Result<std::vector<ledger::DraftRecord>> drafts = transactions_->PendingDraftRecords(ctx);
  if (!drafts) return drafts.error();

  const Time at = now();
  int committed = 0;
  for (ledger::DraftRecord& draft : *drafts) {
    // Undated operations belong to the day the draft was made, not to today,
    // and that day is the patient's: the stored time is in UTC.
    const Time reference = draft.CreatedAt.IsZero() ? at : draft.CreatedAt.Local();
    NormalizeForNonBlockingCommit(&draft.Extraction, reference);
    CORVANE_RETURN_IF_ERROR(
        transactions_->ReplaceDraft(ctx, draft.TransactionID, draft.Extraction, at));
    Result<ledger::JournalReceipt> receipt =
        transactions_->CommitDraft(ctx, draft.TransactionID, at);
    if (!receipt) {
      // One draft that cannot be committed must not keep the others waiting.
      (void)transactions_->FailDraft(ctx, draft.TransactionID, receipt.error(), at);
      continue;
    }
    // Committed: a day file that cannot take its lines now is repaired later.
    QueueCopies(draft.TransactionID);
    ++committed;
  }
  WaitForCopies();
  return committed;
}

Result<std::vector<ledger::DraftRecord>> Manager::PendingTransactionDrafts(const Context& ctx) {
  if (transactions_ == nullptr) return Error(kNoTransactions);
  return transactions_->PendingDraftRecords(ctx);
}

Result<std::vector<ledger::DayEntry>> Manager::EffectiveDays(const Context& ctx,
                                                             std::string_view from,
                                                             std::string_view through) {
  if (transactions_ == nullptr) return Error(kNoTransactions);
  return transactions_->EffectiveDays(ctx, from, through);
}

Result<ConfirmedTransaction> Manager::ConfirmTransaction(const Context& ctx, std::string_view token,
                                                         bool approved) {
  if (transactions_ == nullptr) return Error(kNoTransactions);
  // The patient decides now, whatever clock the manager was given.
  const Time at = corvane::Now();
  if (!approved) {
    CORVANE_RETURN_IF_ERROR(transactions_->CancelDraft(ctx, token, at));
    return ConfirmedTransaction{};
  }
  // A failed confirmation leaves the draft as it was, so it can be retried.
  // A draft is decided once: confirming it again writes nothing.
  Result<ledger::JournalReceipt> receipt = transactions_->CommitUndecidedDraft(ctx, token, at);
  if (!receipt) return receipt.error();
  // Committed: a day file that cannot take its lines now is repaired later.
  // The patient confirmed this one by hand: its copies stand when the
  // confirmation returns, after those of earlier commits.
  QueueCopies(receipt->TransactionID);
  WaitForCopies();
  return ConfirmedTransaction{std::move(*receipt), true};
}

Result<ledger::DraftRecord> Manager::ReviseTransaction(const Context& ctx, std::string_view token,
                                                       std::string_view correction,
                                                       std::string_view /*source*/) {
  if (transactions_ == nullptr) return Error(kNoTransactions);
  intake::OperationExtractor* extractor = OperationExtractor();
  if (extractor == nullptr) return Error("operation extractor is unavailable");

  Result<ledger::DraftRecord> draft = transactions_->Draft(ctx, token);
  if (!draft) return draft.error();
  const Time at = now();

  std::string input = "Previous proposed journal operations:\n";
  input += json::Encode(draft->Extraction.ToJson());
  input += "\nPatient correction:\n";
  input += correction;
  input +=
      "\nReturn the complete revised extraction. Preserve every unchanged operation from the "
      "previous proposal. ";
  input +=
      "If the patient corrects an item that is still only in this pending draft, revise the "
      "pending add operation; do not target a nonexistent confirmed entry.";

  // The draft itself is the context; the journal around it is not sent.
  Result<intake::OperationExtraction> revised = extractor->ExtractOperations(ctx, input, at, "");
  if (!revised) return revised.error();

  const intake::OperationExtraction merged = reconcileDraftRevision(draft->Extraction, *revised);
  CORVANE_RETURN_IF_ERROR(transactions_->ReplaceDraft(ctx, token, merged, at));
  return transactions_->Draft(ctx, token);
}

Result<ConfirmedEntry> Manager::Confirm(std::string_view token, bool approved) {
  files::JournalEntry entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(std::string(token));
    if (it == pending_.end()) return Error("pending lab result not found");
    entry = std::move(it->second);
    pending_.erase(it);
  }
  if (!approved) return ConfirmedEntry{std::move(entry), false};
  {
    std::lock_guard<std::mutex> io(ioMu_);
    CORVANE_RETURN_IF_ERROR(files::AppendEntry(baseDir_, entry));
  }
  // The cache only speeds up the recent-journal text; a failed reload
  // leaves the stored entry in place.
  (void)PreloadRecent(entry.Timestamp);
  return ConfirmedEntry{std::move(entry), true};
}

intake::OperationExtraction reconcileDraftRevision(const intake::OperationExtraction& previous,
                                                   const intake::OperationExtraction& revised) {
  if (!revised.Relevant || revised.Operations.empty()) return revised;
  intake::OperationExtraction merged = previous;
  merged.Language = revised.Language;
  merged.Summary = revised.Summary;
  merged.Ambiguities = revised.Ambiguities;
  for (const intake::ExtractedOperation& operation : revised.Operations) {
    if (operation.Action != intake::kOperationCorrect) return revised;
    if (!ApplyCorrectionToPendingAdd(merged.Operations, operation)) return revised;
  }
  merged.Relevant = true;
  return merged;
}

bool ApplyCorrectionToPendingAdd(std::vector<intake::ExtractedOperation>& operations,
                                 const intake::ExtractedOperation& correction) {
  if (!correction.TargetReference || !correction.TargetReference->Item) return false;
  const std::string target = TrimSpace(*correction.TargetReference->Item);

  intake::ExtractedOperation* match = nullptr;
  std::string merged_payload;
  for (intake::ExtractedOperation& candidate : operations) {
    if (candidate.Action != intake::kOperationAdd || candidate.Category != correction.Category ||
        !sameOperationDate(candidate, correction)) {
      continue;
    }
    std::optional<std::string> merged =
        MergePendingItemCorrection(candidate.Payload.text, correction.Payload.text, target);
    if (!merged) continue;
    if (match != nullptr) return false;  // two pending adds hold that item
    match = &candidate;
    merged_payload = std::move(*merged);
  }
  if (match == nullptr) return false;
  match->Payload.text = std::move(merged_payload);
  return true;
}

std::optional<std::string> MergePendingItemCorrection(std::string_view original,
                                                      std::string_view correction,
                                                      std::string_view target_name) {
  std::optional<json::Json> pending = DecodeObject(original);
  std::optional<json::Json> fix = DecodeObject(correction);
  if (!pending || !fix) return std::nullopt;
  auto pending_items = pending->find("items");
  auto fix_items = fix->find("items");
  if (pending_items == pending->end() || !pending_items->is_array() || fix_items == fix->end() ||
      !fix_items->is_array()) {
    return std::nullopt;
  }

  const std::string target = ToLowerUnicode(TrimSpace(target_name));
  const json::Json* corrected = nullptr;
  for (const json::Json& item : *fix_items) {
    if (ItemName(item) == target) {
      corrected = &item;
      break;
    }
  }
  if (corrected == nullptr) return std::nullopt;

  int matched = 0;
  json::Json items = json::Json::array();
  for (const json::Json& item : *pending_items) {
    if (ItemName(item) != target) {
      items.push_back(item);
      continue;
    }
    ++matched;
    json::Json updated = item;
    for (const auto& [key, value] : corrected->items()) updated[key] = value;
    items.push_back(std::move(updated));
  }
  if (matched != 1) return std::nullopt;

  // Other corrected fields (a note, the water amount) come along.
  for (const auto& [key, value] : fix->items()) {
    if (key != "items") (*pending)[key] = value;
  }
  (*pending)["items"] = std::move(items);
  return json::Encode(*pending);
}

}  // namespace corvane::journal::manager
