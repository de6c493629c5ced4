#ifndef CORVANE_SQL_TRANSACTION_H_
#define CORVANE_SQL_TRANSACTION_H_

#include "core/result.h"
#include "sql/lease.h"

namespace corvane::sql {

// A transaction holds the connection's lease for its whole life, so no other
// thread's statement can slip into it. It ends with Commit or Rollback; if
// neither succeeded, the destructor rolls back. Begun by
// Database::Begin / BeginImmediate.
class Transaction : public Lease {
 public:
  Transaction(Transaction&& other) noexcept;
  ~Transaction();

  Status Commit();
  Status Rollback();

 private:
  friend class Database;
  explicit Transaction(Lease lease);

  bool finished_ = false;
};

}  // namespace corvane::sql

#endif  // CORVANE_SQL_TRANSACTION_H_
