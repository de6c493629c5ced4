#include "journal/files/day_file_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/file.h"
#include "core/file_digest.h"
#include "core/file_time.h"
#include "core/path.h"
#include "journal/files/entry_line.h"
#include "journal/intake/categories.h"

namespace corvane::journal::files {

std::string RelativeDayFile(const std::string& source_path) {
  return path::Base(path::Dir(source_path)) + "/" + path::Base(source_path);
}

Result<std::vector<std::string>> LegacyDayFiles(const std::string& folder) {
  std::vector<std::string> paths;
  for (std::string_view category : intake::Categories) {
    const std::string dir = path::Join({folder, category});
    Result<FileInfo> info = Stat(dir);
    if (!info) {
      if (info.error().Is(ErrorKind::kNotFound)) continue;
      return info.error();
    }
    if (!info->is_dir) continue;
    Result<std::vector<std::string>> names = ReadDirNames(dir);
    if (!names) return names.error();
    for (const std::string& name : *names) {
      if (name.ends_with(kDayFileExtension)) paths.push_back(path::Join({dir, name}));
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

void ScanDayFile(const std::string& source_path, const ImportedFile* known,
                 ScannedDayFile* scanned) {
  Result<FileInfo> info = Stat(source_path);
  if (!info || !info->is_regular) {
    scanned->skipped = true;
    return;
  }
  scanned->modified_ns = ModifiedNanos(*info);
  if (known != nullptr && known->size == info->size && known->modified_ns == scanned->modified_ns) {
    scanned->look = ScannedDayFile::Look::kUnchanged;
    return;
  }
  Result<File> file = File::Open(source_path, O_RDONLY);
  if (!file) {
    scanned->stop = file.error();
    return;
  }
  Result<FileDigest> digest = DigestToEnd(*file);
  if (!digest) {
    scanned->stop = digest.error();
    return;
  }
  scanned->size = digest->size;
  scanned->sha256 = std::move(digest->sha256);
  if (known != nullptr && known->sha256 == scanned->sha256) {
    scanned->look = ScannedDayFile::Look::kSameBytes;
    return;
  }
  if (::lseek(file->fd(), 0, SEEK_SET) < 0) {
    scanned->stop = Error("seek " + source_path + ": " + ErrnoText(errno));
    return;
  }
  // A torn or damaged line is passed over: one bad line must not keep the
  // patient from every later start.
  EntryLineReader reader(*file, source_path, &scanned->skipped_lines);
  for (;;) {
    ScannedEntry scanned_entry;
    Result<bool> more = reader.Next(&scanned_entry.entry);
    if (!more) {
      scanned->stop = more.error();
      return;
    }
    if (!*more) return;
    scanned_entry.line = reader.line_number();
    scanned->entries.push_back(std::move(scanned_entry));
  }
}

}  // namespace corvane::journal::files
