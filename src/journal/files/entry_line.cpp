#include "journal/files/entry_line.h"

#include <string_view>
#include <utility>

#include "core/utf8.h"
#include "journal/files/journal_files.h"

namespace corvane::journal::files {

Status DecodeEntryLine(const std::string& line, JournalEntry* entry) {
  auto value = json::ParseDocument(line);
  if (!value) return value.error();
  return DecodeEntryValue(*value, line, entry);
}

Status DecodeEntryValue(const json::OrderedJson& value, const std::string& line,
                        JournalEntry* entry) {
  // Raw members keep their bytes only when the text was read unchanged.
  const std::string_view source = IsValidUtf8(line) ? std::string_view(line) : std::string_view();
  json::ObjectReader reader(value, json::DecodeMode::kLenient, source);
  entry->Decode(reader);
  return reader.Finish();
}

void EntryLineReader::Skip(std::string reason) {
  skipped_->push_back(SkippedLine{path_, lines_.line_number(), std::move(reason)});
}

Result<bool> EntryLineReader::Next(JournalEntry* entry) {
  for (;;) {
    Result<LineReader::Found> found = lines_.Next(&line_);
    if (!found) return found.error();
    if (*found == LineReader::Found::kEnd) return false;
    if (*found == LineReader::Found::kTooLong) {
      Skip(TooLongReason());
      continue;
    }
    Result<json::OrderedJson> value = json::ParseDocument(line_);
    if (!value) {
      Skip("not JSON");
      continue;
    }
    if (!value->is_object()) {
      Skip("not a JSON object");
      continue;
    }
    // What a projection line describes is already in the ledger.
    if (IsReceiptProjectionLine(*value)) continue;
    *entry = JournalEntry{};
    if (!DecodeEntryValue(*value, line_, entry)) {
      Skip("not a journal entry");
      continue;
    }
    return true;
  }
}

}  // namespace corvane::journal::files
