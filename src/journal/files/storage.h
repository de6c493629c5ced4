#ifndef CORVANE_JOURNAL_FILES_STORAGE_H_
#define CORVANE_JOURNAL_FILES_STORAGE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "journal/files/json_lines.h"
#include "journal/files/records.h"

// The journal day files: inside the journals folder, one folder per category
// and in it one JSON-lines file per calendar day (YYYY-MM-DD.jsonl). Nothing
// here holds state or takes a lock; callers that share a folder serialise
// their writes themselves.
namespace corvane::journal::files {

// The folder of a storage category (surrounding white space trimmed, letter
// case exact) inside folder, or "unsupported journal category %q".
Result<std::string> categoryDirectory(std::string_view folder, std::string_view category);

// Validates the entry and appends it as one JSON line to the file of its
// timestamp's day, taken in the timestamp's own zone. The line is written
// with a single write and flushed to stable storage before returning; an
// invalid entry writes nothing. Folders are made 0700, files 0600.
Status AppendEntry(std::string_view folder, const JournalEntry& entry);

// Reads the entries of one category and day ("YYYY-MM-DD") in file order into
// *entries. A day without a file gives no entries and no error. A line that
// is too long, does not decode or is not a valid entry is left out and
// listed in *skipped (receipt projection lines are left out silently: they
// are not entries but are not damage either); the file is never changed. A
// read failure leaves the entries read before it together with the error.
Status ReadDay(std::string_view folder, std::string_view category, std::string_view day,
               std::vector<JournalEntry>* entries, std::vector<SkippedLine>* skipped);

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_STORAGE_H_
