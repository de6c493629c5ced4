#include "journal/files/imported_files.h"

#include <utility>

#include "core/json.h"

namespace corvane::journal::files {

namespace {

// Lines as [[line, reason], ...]; false when the text is not that shape.
bool DecodeSkippedLines(const std::string& text, std::vector<SkippedLine>* skipped) {
  Result<json::OrderedJson> value = json::ParseDocument(text);
  if (!value || !value->is_array()) return false;
  for (const json::OrderedJson& item : *value) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_number_integer() ||
        !item[1].is_string()) {
      return false;
    }
    skipped->push_back(SkippedLine{"", item[0].get<int>(), item[1].get<std::string>()});
  }
  return true;
}

}  // namespace

Result<ImportedFiles> LoadImportedFiles(sql::Lease& lease) {
  Result<sql::Statement> rows = lease.Prepare(
      "SELECT path, size_bytes, modified_ns, sha256, skipped_json FROM journal_imported_files");
  if (!rows) return rows.error();
  ImportedFiles files;
  Status read = rows->ForEachRow([&](sql::Statement& row) {
    ImportedFile file;
    file.size = row.ColumnInt64(1);
    file.modified_ns = row.ColumnInt64(2);
    file.sha256 = row.ColumnText(3);
    if (!DecodeSkippedLines(row.ColumnText(4), &file.skipped)) return;
    files.emplace(row.ColumnText(0), std::move(file));
  });
  if (!read) return read.error();
  return files;
}

std::string EncodeSkippedLines(const std::vector<SkippedLine>& skipped) {
  json::Json lines = json::Json::array();
  for (const SkippedLine& line : skipped)
    lines.push_back(json::Json::array({line.line, line.reason}));
  return json::Encode(lines);
}

std::vector<SkippedLine> SkippedLinesOf(const ImportedFile& file, const std::string& source_path) {
  std::vector<SkippedLine> skipped = file.skipped;
  for (SkippedLine& line : skipped) line.path = source_path;
  return skipped;
}

}  // namespace corvane::journal::files
