#include "journal/files/records.h"

namespace corvane::journal::files {

json::OrderedJson Extraction::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["lang"] = Lang;
  obj["category"] = Category;
  json::Set(obj, "parsed", Parsed);
  return obj;
}

void Extraction::Decode(json::ObjectReader& r) {
  r.Field("lang", &Lang).Field("category", &Category).Field("parsed", &Parsed);
}

json::OrderedJson JournalEntry::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["entry_id"] = EntryID;
  obj["schema_version"] = SchemaVersion;
  obj["category"] = Category;
  obj["timestamp"] = Timestamp.FormatRFC3339Nano();
  obj["raw_text"] = RawText;
  obj["lang"] = Lang;
  json::Set(obj, "parsed", Parsed);
  obj["parser_version"] = ParserVersion;
  json::SetUnlessEmpty(obj, "tags", Tags);
  obj["source"] = Source;
  return obj;
}

void JournalEntry::Decode(json::ObjectReader& r) {
  r.Field("entry_id", &EntryID)
      .Field("schema_version", &SchemaVersion)
      .Field("category", &Category)
      .Field("timestamp", &Timestamp)
      .Field("raw_text", &RawText)
      .Field("lang", &Lang)
      .Field("parsed", &Parsed)
      .Field("parser_version", &ParserVersion)
      .Field("tags", &Tags)
      .Field("source", &Source);
}

}  // namespace corvane::journal::files
