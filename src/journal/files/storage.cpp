#include "journal/files/storage.h"

#include <fcntl.h>

#include <utility>

#include "core/file.h"
#include "core/json.h"
#include "core/path.h"
#include "core/strings.h"
#include "journal/files/entry_line.h"
#include "journal/files/journal_files.h"
#include "journal/files/json_lines.h"
#include "journal/intake/categories.h"
#include "journal/intake/validate.h"

namespace corvane::journal::files {

Result<std::string> categoryDirectory(std::string_view folder, std::string_view category) {
  CORVANE_RETURN_IF_ERROR(intake::ValidateStorageCategory(category));
  const std::string trimmed = TrimSpace(category);
  return path::Join({folder, trimmed});
}

Status AppendEntry(std::string_view folder, const JournalEntry& entry) {
  CORVANE_RETURN_IF_ERROR(intake::ValidateEntry(entry));
  auto dir = categoryDirectory(folder, entry.Category);
  if (!dir) return dir.error();
  Status made = MkdirAll(*dir, 0700);
  if (!made) return made.error().Wrap("create journal category");

  // The day is the one the patient lived, in the timestamp's own zone.
  const std::string file_path = path::Join({*dir, entry.Timestamp.DayString() + ".jsonl"});
  // json::Encode cannot fail (invalid UTF-8 becomes U+FFFD), so there is no
  // encoding error to report here.
  return AppendLine(file_path, json::Encode(entry.ToJson()));
}

Status ReadDay(std::string_view folder, std::string_view category, std::string_view day,
               std::vector<JournalEntry>* entries, std::vector<SkippedLine>* skipped) {
  entries->clear();
  skipped->clear();
  if (!IsDayString(day)) return Error("date must use YYYY-MM-DD");
  auto dir = categoryDirectory(folder, category);
  if (!dir) return dir.error();

  const std::string file_path = path::Join({*dir, std::string(day) + ".jsonl"});
  auto file = File::Open(file_path, O_RDONLY);
  if (!file) {
    if (file.error().Is(ErrorKind::kNotFound)) return OkStatus();
    return file.error();
  }

  EntryLineReader reader(*file, file_path, skipped);
  JournalEntry entry;
  for (;;) {
    Result<bool> more = reader.Next(&entry);
    if (!more) return more.error();  // keeps what was read so far
    if (!*more) return OkStatus();
    if (!intake::ValidateEntry(entry)) {
      reader.Skip("not a valid journal entry");
      continue;
    }
    // An entry of another category does not belong to this file, and would
    // show twice once its own category's day is read.
    if (entry.Category != path::Base(*dir)) {
      reader.Skip("incompatible journal entry");
      continue;
    }
    entries->push_back(std::move(entry));
  }
}

}  // namespace corvane::journal::files
