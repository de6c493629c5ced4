#ifndef CORVANE_JOURNAL_FILES_ENTRY_LINE_H_
#define CORVANE_JOURNAL_FILES_ENTRY_LINE_H_

#include <string>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/json.h"
#include "core/result.h"
#include "journal/files/json_lines.h"
#include "journal/files/records.h"

namespace corvane::journal::files {

// Decodes one day-file line as a JournalEntry. Unknown keys are ignored, so
// lines of other shapes get through and are refused by whoever checks the
// entry. The payload keeps its bytes as written when the line is valid
// UTF-8.
Status DecodeEntryLine(const std::string& line, JournalEntry* entry);

// The same for a line already parsed into value (line is its text), so a
// reader that first looked at the object does not parse it twice.
Status DecodeEntryValue(const json::OrderedJson& value, const std::string& line,
                        JournalEntry* entry);

// Reads the entry lines of one journal day file in order. Receipt projection
// lines are passed over silently; a line that cannot be read or is not an
// entry is passed over and recorded in *skipped (file, line number, a fixed
// reason), so one torn or damaged line never hides the rest of the file.
class EntryLineReader {
 public:
  // file must outlive the reader; path names it in skipped lines.
  EntryLineReader(const File& file, std::string path, std::vector<SkippedLine>* skipped)
      : lines_(file), path_(std::move(path)), skipped_(skipped) {}

  // The next entry in *entry: true, or false at the end of the file. An
  // error only when the file itself cannot be read.
  Result<bool> Next(JournalEntry* entry);

  // 1-based line number of the entry last returned.
  int line_number() const { return lines_.line_number(); }

  // Records the last returned line as skipped, for a reader's own checks.
  void Skip(std::string reason);

 private:
  LineReader lines_;
  std::string path_;
  std::vector<SkippedLine>* skipped_;
  std::string line_;
};

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_ENTRY_LINE_H_
