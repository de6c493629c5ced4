#ifndef CORVANE_JOURNAL_ENTRY_LINE_H_
#define CORVANE_JOURNAL_ENTRY_LINE_H_

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "journal/records.h"

namespace corvane::journal {

// Decodes one day-file line as a JournalEntry. Unknown keys are ignored, so
// lines of other shapes get through and are refused by whoever checks the
// entry. The payload keeps its bytes as written when the line is valid
// UTF-8.
Status DecodeEntryLine(const std::string& line, JournalEntry* entry);

// The same for a line already parsed into value (line is its text), so a
// reader that first looked at the object does not parse it twice.
Status DecodeEntryValue(const json::OrderedJson& value, const std::string& line,
                        JournalEntry* entry);

}  // namespace corvane::journal

#endif  // CORVANE_JOURNAL_ENTRY_LINE_H_
