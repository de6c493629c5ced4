#include "sql/transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "sql_fixture.h"

namespace corvane::sql {
namespace {

using ::testing::HasSubstr;

TEST_F(SqlTest, TransactionEndings) {
  enum class End { kCommit, kRollback, kDestroy, kDestroyAfterFailedStatement };
  struct Case {
    const char* name;
    End end;
    int64_t kept;
  };
  const Case cases[] = {
      {"commit", End::kCommit, 1},
      {"rollback", End::kRollback, 0},
      {"destroy", End::kDestroy, 0},
      {"destroy-after-failure", End::kDestroyAfterFailedStatement, 0},
  };
  for (const Case& c : cases) {
    {
      auto tx = db_->BeginImmediate();
      ASSERT_TRUE(tx) << tx.error().message();
      ASSERT_TRUE(tx->Execute("INSERT INTO items (name) VALUES (?)", c.name));
      if (c.end == End::kDestroyAfterFailedStatement) {
        ASSERT_FALSE(tx->Execute("INSERT INTO items (name) VALUES (?)", c.name));
      }
      if (c.end == End::kCommit) {
        ASSERT_TRUE(tx->Commit());
      }
      if (c.end == End::kRollback) {
        ASSERT_TRUE(tx->Rollback());
      }
      if (c.end == End::kCommit || c.end == End::kRollback) {
        EXPECT_THAT(tx->Commit().error().message(), HasSubstr("already been committed"));
        EXPECT_FALSE(tx->Rollback());
      }
    }
    EXPECT_EQ(Count("name = '" + std::string(c.name) + "'"), c.kept) << c.name;
  }
  // Every ending released the connection and left no transaction open.
  auto tx = db_->Begin();
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_TRUE(tx->Commit());
}

TEST_F(SqlTest, MovedTransactionStaysOne) {
  {
    auto begun = db_->BeginImmediate();
    ASSERT_TRUE(begun) << begun.error().message();
    Transaction tx = std::move(*begun);
    ASSERT_TRUE(tx.Execute("INSERT INTO items (name) VALUES ('moved')"));
    ASSERT_TRUE(tx.Commit());
  }  // the moved-from transaction has nothing left to roll back
  EXPECT_EQ(Count(), 1);
}

// While thread A's transaction is open, thread B's statement waits for it:
// without the guard B's insert would run inside A's transaction and vanish
// with A's rollback.
TEST_F(SqlTest, TransactionHoldsTheConnectionUntilItEnds) {
  std::optional<Transaction> tx;
  {
    auto begun = db_->BeginImmediate();
    ASSERT_TRUE(begun) << begun.error().message();
    tx.emplace(std::move(*begun));
  }
  ASSERT_TRUE(tx->Execute("INSERT INTO items (name) VALUES ('from A')"));

  std::latch b_started(1);
  std::atomic<bool> b_done{false};
  Result<int64_t> b_result = Error("B did not run");
  std::thread b([&] {
    b_started.count_down();
    b_result = db_->Acquire().Execute("INSERT INTO items (name) VALUES ('from B')");
    b_done = true;
  });
  b_started.wait();
  // Give B every chance to get in; it must not.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(b_done);
  tx.reset();  // rolls back and hands the connection over
  b.join();

  ASSERT_TRUE(b_result) << b_result.error().message();
  EXPECT_EQ(Count("name = 'from A'"), 0);
  EXPECT_EQ(Count("name = 'from B'"), 1);
}

}  // namespace
}  // namespace corvane::sql
