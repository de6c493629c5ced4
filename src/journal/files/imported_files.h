#ifndef CORVANE_JOURNAL_FILES_IMPORTED_FILES_H_
#define CORVANE_JOURNAL_FILES_IMPORTED_FILES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "journal/files/json_lines.h"
#include "sql/lease.h"

// What the start-up import remembers of each day file it has read
// (journal_imported_files), so that a file left as it was is never parsed
// again: at a hundred thousand lines the parsing, not the database, is what
// a start would wait for.
namespace corvane::journal::files {

struct ImportedFile {
  int64_t size = 0;
  int64_t modified_ns = 0;
  std::string sha256;  // lower-case hex, of the bytes read
  // The lines passed over in the file, with the path left empty.
  std::vector<SkippedLine> skipped;
};

// By path relative to the journals folder ("food/2025-03-01.jsonl").
using ImportedFiles = std::map<std::string, ImportedFile>;

// Every remembered file. A row whose skipped lines cannot be read is left
// out, so its file is simply read again.
Result<ImportedFiles> LoadImportedFiles(sql::Lease& lease);

// skipped_json of a row: [[line, reason], ...].
std::string EncodeSkippedLines(const std::vector<SkippedLine>& skipped);

// The file's remembered skipped lines as a fresh read of source_path would
// report them.
std::vector<SkippedLine> SkippedLinesOf(const ImportedFile& file, const std::string& source_path);

// Remembers a file (parameters: path, size, modified_ns, sha256,
// skipped_json, imported_at), replacing what was remembered of it.
inline constexpr std::string_view kRememberImportedFile =
    "INSERT INTO journal_imported_files (path, size_bytes, modified_ns, sha256, skipped_json, "
    "imported_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (path) DO UPDATE SET "
    "size_bytes = excluded.size_bytes, modified_ns = excluded.modified_ns, "
    "sha256 = excluded.sha256, skipped_json = excluded.skipped_json, "
    "imported_at = excluded.imported_at";

// A file whose stat changed but whose bytes did not (parameters: size,
// modified_ns, path).
inline constexpr std::string_view kRestampImportedFile =
    "UPDATE journal_imported_files SET size_bytes = ?, modified_ns = ? WHERE path = ?";

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_IMPORTED_FILES_H_
