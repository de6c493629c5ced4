#ifndef CORVANE_SQL_INTERRUPT_H_
#define CORVANE_SQL_INTERRUPT_H_

#include <sqlite3.h>

#include <optional>

#include "core/context.h"
#include "core/error.h"

namespace corvane::sql {

// While alive, a statement running on `db` is interrupted once `ctx` is
// cancelled or past its deadline. The connection's progress handler is ours
// for the scope's life: the caller holds the connection's lease.
class InterruptScope {
 public:
  InterruptScope(sqlite3* db, const Context* ctx);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // The context's error if it interrupted the statement.
  const std::optional<Error>& cause() const { return cause_; }

 private:
  static int OnProgress(void* self);

  sqlite3* db_;
  const Context* ctx_;
  std::optional<Error> cause_;
};

}  // namespace corvane::sql

#endif  // CORVANE_SQL_INTERRUPT_H_
