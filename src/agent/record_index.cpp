#include "agent/record_index.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "agent/record_index_migrations.h"
#include "core/file.h"
#include "core/file_time.h"
#include "core/sha256.h"
#include "sql/store.h"
#include "sql/transaction.h"

namespace corvane::agent {

namespace {

// An index from before schema_migrations holds version 1 once both tables
// exist; a half-made one runs the (idempotent) script again.
Result<int64_t> ExistingVersion(sql::Lease& lease) {
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('record_files', 'record_sections')");
  if (!row) return row.error();
  return row->ColumnInt64(0) == 2 ? 1 : 0;
}

// A query of a whole conversation is cut to its first words; BM25 over more
// adds time and little precision.
constexpr std::size_t kMaxQueryWords = 64;

// Best matches looked at before the newest of the rest fill the budget.
constexpr int kMaxMatches = 500;

constexpr std::string_view kExcerptNote =
    "[The records are longer than this model reads at once: below are the sections that bear "
    "most on this conversation, then the newest of the rest.]\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first YYYY-MM-DD in a line.
std::string FirstDate(std::string_view line) {
  for (std::size_t i = 0; i + 10 <= line.size(); ++i) {
    std::string_view s = line.substr(i, 10);
    if (IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) && IsDigit(s[3]) && s[4] == '-' &&
        IsDigit(s[5]) && IsDigit(s[6]) && s[7] == '-' && IsDigit(s[8]) && IsDigit(s[9])) {
      return std::string(s);
    }
  }
  return "";
}

bool OpensSection(std::string_view line) {
  if (line.starts_with("#")) return true;
  return line.size() >= 10 && !FirstDate(line.substr(0, 10)).empty();
}

std::string DocumentHeading(std::string_view relative) {
  return "\n=== DOCUMENT: " + std::string(relative) + " (sections) ===\n";
}

// What a section costs the budget: its text, its line feed and its file's
// heading, so the result never outgrows maxBytes however the sections group.
std::size_t ChargeOf(int64_t bytes, std::string_view relative) {
  return static_cast<std::size_t>(bytes) + 1 + DocumentHeading(relative).size();
}

struct Chosen {
  std::string relative;
  int64_t ordinal;
  std::string body;
};

}  // namespace

std::vector<RecordSection> SplitRecordSections(std::string_view content) {
  std::vector<RecordSection> sections;
  std::size_t start = 0;
  std::string date;
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(at, end - at);
    if (at > start && OpensSection(line)) {
      sections.push_back({content.substr(start, at - start), date});
      start = at;
    }
    if (at == start) date = FirstDate(line);
    at = end + 1;
  }
  if (start < content.size()) sections.push_back({content.substr(start), date});
  return sections;
}

std::string MatchAnyWord(std::string_view text) {
  std::string query;
  std::unordered_set<std::string> seen;
  std::string word;
  auto flush = [&] {
    // One letter says nothing; FTS5 would also read a bare AND or OR as an
    // operator, which the quotes below prevent.
    if (word.size() >= 2 && seen.size() < kMaxQueryWords && seen.insert(word).second) {
      if (!query.empty()) query += " OR ";
      query += "\"" + word + "\"";
    }
    word.clear();
  };
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes of multi-byte UTF-8 count as letters, so Cyrillic words stay whole.
    if (std::isalnum(u) || u >= 0x80) {
      word += static_cast<char>(std::tolower(u));
    } else {
      flush();
    }
  }
  flush();
  return query;
}

Result<std::unique_ptr<RecordIndex>> RecordIndex::Open(const std::string& path) {
  sql::StoreOptions options;
  options.migrations = RecordIndexMigrationFiles();
  options.adopted = ExistingVersion;
  auto db = sql::OpenStore(Context::Background(), path, options);
  if (!db) return db.error().Wrap("open record index");
  return std::unique_ptr<RecordIndex>(new RecordIndex(std::move(*db)));
}

Result<RecordIndex::SyncStats> RecordIndex::Sync(const std::vector<RecordFile>& files) {
  SyncStats stats;
  // What the index knows of every file, read at once: a query per file
  // would be a read transaction per file.
  struct Known {
    int64_t size;
    int64_t mtime;
    std::string sha256;
  };
  std::unordered_map<std::string, Known> known;
  {
    sql::Lease lease = db_->Acquire();
    auto stmt = lease.Prepare("SELECT relative, size, mtime_ns, sha256 FROM record_files");
    if (!stmt) return stmt.error().Wrap("read record index");
    if (Status read = stmt->ForEachRow([&](sql::Statement& row) {
          known.emplace(row.ColumnText(0),
                        Known{row.ColumnInt64(1), row.ColumnInt64(2), row.ColumnText(3)});
        });
        !read) {
      return read.error().Wrap("read record index");
    }
  }

  std::set<std::string> present;
  for (const RecordFile& file : files) {
    auto info = Stat(file.path);
    if (!info || !info->is_regular) continue;
    const int64_t size = info->size;
    const int64_t mtime = ModifiedNanos(*info);

    std::optional<std::string> known_hash;
    if (auto it = known.find(file.relative); it != known.end()) {
      if (it->second.size == size && it->second.mtime == mtime) {
        present.insert(file.relative);
        continue;
      }
      known_hash = it->second.sha256;
    }

    auto content = ReadFile(file.path);
    if (!content) continue;  // left out below, as the loader leaves it out
    present.insert(file.relative);
    const std::string hash = Sha256Hex(*content);

    auto tx = db_->BeginImmediate();
    if (!tx) return tx.error().Wrap("update record index");
    if (known_hash != hash) {
      auto removed = tx->Execute("DELETE FROM record_sections WHERE relative = ?", file.relative);
      if (!removed) return removed.error().Wrap("update record index");
      int64_t ordinal = 0;
      for (const RecordSection& section : SplitRecordSections(*content)) {
        auto added = tx->Execute(
            "INSERT INTO record_sections (relative, ordinal, date, bytes, body) "
            "VALUES (?, ?, ?, ?, ?)",
            file.relative, ordinal++, section.date, static_cast<int64_t>(section.text.size()),
            section.text);
        if (!added) return added.error().Wrap("update record index");
      }
      ++stats.indexed;
      ForgetNewest();
    }
    auto noted = tx->Execute(
        "INSERT INTO record_files (relative, size, mtime_ns, sha256) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(relative) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns, "
        "sha256 = excluded.sha256",
        file.relative, size, mtime, hash);
    if (!noted) return noted.error().Wrap("update record index");
    if (Status committed = tx->Commit(); !committed) {
      return committed.error().Wrap("update record index");
    }
  }

  for (const auto& [relative, unused] : known) {
    if (present.contains(relative)) continue;
    auto tx = db_->BeginImmediate();
    if (!tx) return tx.error().Wrap("update record index");
    if (auto removed = tx->Execute("DELETE FROM record_sections WHERE relative = ?", relative);
        !removed) {
      return removed.error().Wrap("update record index");
    }
    if (auto removed = tx->Execute("DELETE FROM record_files WHERE relative = ?", relative);
        !removed) {
      return removed.error().Wrap("update record index");
    }
    ForgetNewest();
    if (Status committed = tx->Commit(); !committed) {
      return committed.error().Wrap("update record index");
    }
    ++stats.removed;
  }
  return stats;
}

void RecordIndex::ForgetNewest() {
  std::lock_guard<std::mutex> lock(newest_mu_);
  newest_.reset();
}

Result<std::shared_ptr<const std::vector<RecordIndex::Charged>>> RecordIndex::NewestFirst(
    sql::Lease& lease) const {
  std::lock_guard<std::mutex> lock(newest_mu_);
  if (newest_) return newest_;
  auto stmt = lease.Prepare(
      "SELECT rowid, bytes, relative FROM record_sections ORDER BY date DESC, rowid DESC");
  if (!stmt) return stmt.error();
  auto newest = std::make_shared<std::vector<Charged>>();
  CORVANE_RETURN_IF_ERROR(stmt->ForEachRow([&](sql::Statement& row) {
    newest->push_back({row.ColumnInt64(0), ChargeOf(row.ColumnInt64(1), row.ColumnText(2))});
  }));
  newest_ = std::move(newest);
  return newest_;
}

Result<std::string> RecordIndex::Select(std::string_view query, std::size_t max_bytes) const {
  if (max_bytes <= kExcerptNote.size()) return std::string();
  std::size_t left = max_bytes - kExcerptNote.size();
  std::unordered_set<int64_t> taken;
  std::vector<int64_t> order;
  auto take = [&](int64_t id, std::size_t bytes) {
    if (bytes > left || taken.contains(id)) return;
    left -= bytes;
    taken.insert(id);
    order.push_back(id);
  };

  // One snapshot for the whole choice, so a chosen section is still there
  // when its body is read, and one read lock instead of one per statement.
  Result<sql::Transaction> tx = db_->Begin();
  if (!tx) return tx.error().Wrap("search record index");
  const std::string match = MatchAnyWord(query);
  if (!match.empty()) {
    auto best = tx->Prepare(
        "SELECT rowid, bytes, relative FROM record_sections WHERE record_sections MATCH ? "
        "ORDER BY bm25(record_sections), date DESC, rowid DESC LIMIT ?");
    if (!best) return best.error().Wrap("search record index");
    best->BindAll(match, kMaxMatches);
    if (Status read = best->ForEachRow([&](sql::Statement& row) {
          take(row.ColumnInt64(0), ChargeOf(row.ColumnInt64(1), row.ColumnText(2)));
        });
        !read) {
      return read.error().Wrap("search record index");
    }
  }
  auto newest = NewestFirst(*tx);
  if (!newest) return newest.error().Wrap("search record index");
  for (const Charged& section : **newest) take(section.rowid, section.bytes);

  std::vector<Chosen> chosen;
  chosen.reserve(order.size());
  // Prepared once: a large share of the records is hundreds of sections.
  auto body = tx->Prepare("SELECT relative, ordinal, body FROM record_sections WHERE rowid = ?");
  if (!body) return body.error().Wrap("search record index");
  for (int64_t id : order) {
    body->Reset();
    body->Bind(1, id);
    Result<bool> row = body->Step();
    if (!row) return row.error().Wrap("search record index");
    if (!*row) return Error("search record index: section " + std::to_string(id) + " is gone");
    chosen.push_back({body->ColumnText(0), body->ColumnInt64(1), body->ColumnText(2)});
  }
  std::sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
    return std::tie(a.relative, a.ordinal) < std::tie(b.relative, b.ordinal);
  });

  std::string out(kExcerptNote);
  const std::string* current = nullptr;
  for (const Chosen& section : chosen) {
    if (current == nullptr || *current != section.relative) {
      out += DocumentHeading(section.relative);
      current = &section.relative;
    }
    out += section.body;
    if (!section.body.ends_with('\n')) out += '\n';
  }
  return out;
}

}  // namespace corvane::agent
