#include "journal/entry_line.h"

#include <string_view>

#include "core/utf8.h"

namespace corvane::journal {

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

}  // namespace corvane::journal
