#ifndef CORVANE_JOURNAL_FILES_RECORDS_H_
#define CORVANE_JOURNAL_FILES_RECORDS_H_

#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"

namespace corvane::journal::files {

// One message classified into at most one category.
struct Extraction {
  std::string Lang;      // ISO 639-1, two small letters
  std::string Category;  // one of ExtractionCategories
  json::RawJson Parsed;  // the payload; exactly {} for "none"

  json::OrderedJson ToJson() const;
  void Decode(json::ObjectReader& r);
};

// One line of a journal day file; keys are written in field order.
struct JournalEntry {
  std::string EntryID;
  std::string SchemaVersion;  // always "1.0"
  std::string Category;       // one of the seven categories
  Time Timestamp;             // written with its own offset
  std::string RawText;        // the patient's message, unchanged
  std::string Lang;
  json::RawJson Parsed;
  std::string ParserVersion;
  std::vector<std::string> Tags;  // left out when empty
  std::string Source;             // user_text, voice or device_sync

  json::OrderedJson ToJson() const;
  void Decode(json::ObjectReader& r);
};

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_RECORDS_H_
