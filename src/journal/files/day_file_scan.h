#ifndef CORVANE_JOURNAL_FILES_DAY_FILE_SCAN_H_
#define CORVANE_JOURNAL_FILES_DAY_FILE_SCAN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "journal/files/imported_files.h"
#include "journal/files/json_lines.h"
#include "journal/files/records.h"

// Finding and reading the day files the start-up import walks.
namespace corvane::journal::files {

inline constexpr std::string_view kDayFileExtension = ".jsonl";

// A day file's path relative to the journals folder: CATEGORY/NAME.
std::string RelativeDayFile(const std::string& source_path);

// The candidate day files under folder: folder/CATEGORY/*.jsonl for the
// categories in their fixed order, all sorted by path text. Whether each is
// a regular file is left to the scan, which runs on every core.
Result<std::vector<std::string>> LegacyDayFiles(const std::string& folder);

// What reading one day file found, before anything is looked up or
// written: its entry lines in file order with their numbers, the lines
// passed over, and a failure that ended the reading. Reading has no
// effects, so files are scanned ahead of the import, in parallel, and the
// import then walks the results in order exactly as if it had read each
// line itself.
struct ScannedEntry {
  int line = 0;
  JournalEntry entry;
};

struct ScannedDayFile {
  bool skipped = false;  // not a regular file: no day file at all
  // Against what was remembered of the file: kUnchanged is not opened at
  // all, kSameBytes is hashed but not parsed, kRead is parsed.
  enum class Look { kUnchanged, kSameBytes, kRead };
  Look look = Look::kRead;
  int64_t size = 0;  // of the bytes hashed
  int64_t modified_ns = 0;
  std::string sha256;
  std::vector<ScannedEntry> entries;
  std::vector<SkippedLine> skipped_lines;
  Status stop;
};

// Reads one day file into *scanned, unless what was remembered of it (known,
// or null) shows it unchanged. The stat is taken before the bytes are read
// and the size recorded is that of the bytes hashed, so a file that grows
// meanwhile is looked at again next time. A file rewritten to the same size
// within the same modification time is taken as unchanged: with nanosecond
// times that takes a deliberate act, such as copying the old times back.
void ScanDayFile(const std::string& source_path, const ImportedFile* known,
                 ScannedDayFile* scanned);

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_DAY_FILE_SCAN_H_
