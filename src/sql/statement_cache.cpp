#include "sql/statement_cache.h"

#include <sqlite3.h>

#include <utility>

namespace corvane::sql {

sqlite3_stmt* StatementCache::Take(std::string_view sql) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = by_text_.find(sql);
  if (found == by_text_.end()) return nullptr;
  sqlite3_stmt* stmt = found->second->second;
  recent_.erase(found->second);
  by_text_.erase(found);
  return stmt;
}

void StatementCache::Give(sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  // A statement left mid-way would hold its read transaction open.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const char* text = sqlite3_sql(stmt);
  sqlite3_stmt* dropped = stmt;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!closed_ && text != nullptr && !by_text_.contains(std::string_view(text))) {
      recent_.emplace_front(text, stmt);
      by_text_.emplace(recent_.front().first, recent_.begin());
      dropped = nullptr;
      if (recent_.size() > capacity_) {
        dropped = recent_.back().second;
        by_text_.erase(recent_.back().first);
        recent_.pop_back();
      }
    }
  }
  sqlite3_finalize(dropped);
}

void StatementCache::Close() {
  std::list<Entry> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    by_text_.clear();
    kept.swap(recent_);
  }
  for (const Entry& entry : kept) sqlite3_finalize(entry.second);
}

}  // namespace corvane::sql
