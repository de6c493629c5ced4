#include "journal/ledger/ledger_records.h"

#include "journal/ledger/stored_time.h"

namespace corvane::journal::ledger {

json::OrderedJson JournalReceipt::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["id"] = ID;
  obj["transaction_id"] = TransactionID;
  obj["committed_at"] = CommittedAt.FormatRFC3339Nano();
  obj["operation_count"] = OperationCount;
  // A declined draft's receipt is empty; its lists read as null.
  obj["entry_ids"] = EntryIDs.empty() ? json::OrderedJson() : json::OrderedJson(EntryIDs);
  obj["effective_dates"] =
      EffectiveDates.empty() ? json::OrderedJson() : json::OrderedJson(EffectiveDates);
  return obj;
}

json::OrderedJson EffectiveEntry::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["id"] = ID;
  obj["category"] = Category;
  obj["occurred_on"] = OccurredOn;
  obj["recorded_at"] = RecordedAt.FormatRFC3339Nano();
  obj["raw_intake_id"] = RawIntakeID;
  json::Set(obj, "payload", Payload);
  return obj;
}

json::OrderedJson DayEntry::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["id"] = Entry.ID;
  obj["category"] = Entry.Category;
  obj["day"] = Entry.OccurredOn;
  obj["time"] = Entry.RecordedAt.IsZero() ? json::OrderedJson()
                                          : json::OrderedJson(StoredTime(Entry.RecordedAt));
  json::Set(obj, "payload", Entry.Payload);
  obj["transaction_id"] = TransactionID;
  return obj;
}

json::OrderedJson DraftRecord::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["transaction_id"] = TransactionID;
  obj["extraction"] = Extraction.ToJson();
  obj["created_at"] = CreatedAt.FormatRFC3339Nano();
  obj["updated_at"] = UpdatedAt.FormatRFC3339Nano();
  return obj;
}

Result<intake::OperationExtraction> DecodeStoredExtraction(std::string_view text) {
  // Strict: the stored form is our own, so any other key means damage.
  intake::OperationExtraction extraction;
  CORVANE_RETURN_IF_ERROR(json::DecodeStrict(text, &extraction));
  return extraction;
}

}  // namespace corvane::journal::ledger
