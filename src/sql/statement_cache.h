#ifndef CORVANE_SQL_STATEMENT_CACHE_H_
#define CORVANE_SQL_STATEMENT_CACHE_H_

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace corvane::sql {

// Prepared statements of one connection kept between uses, by their SQL
// text. Preparing is a good part of what a short statement costs, and the
// stores run the same few dozen statements over and over. A statement is
// out of the cache while in use, so two users never share one.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  ~StatementCache() { Close(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A kept statement of exactly this text, ready to bind and run; null when
  // none is kept.
  sqlite3_stmt* Take(std::string_view sql);

  // Takes `stmt` back: reset, its bindings cleared and kept for the next
  // Take of its text, unless the cache is closed or already keeps one of that
  // text, when it is finalized. Beyond the capacity the statement used least
  // recently is finalized.
  void Give(sqlite3_stmt* stmt);

  // Finalizes every kept statement; from now on Give finalizes too. The
  // connection cannot close while the cache holds statements.
  void Close();

 private:
  using Entry = std::pair<std::string, sqlite3_stmt*>;

  const std::size_t capacity_;
  std::mutex mu_;
  bool closed_ = false;      // guarded by mu_
  std::list<Entry> recent_;  // most recently given first; guarded by mu_
  std::map<std::string, std::list<Entry>::iterator, std::less<>> by_text_;  // guarded by mu_
};

}  // namespace corvane::sql

#endif  // CORVANE_SQL_STATEMENT_CACHE_H_
