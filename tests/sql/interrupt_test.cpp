#include "sql/interrupt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sql_fixture.h"

namespace corvane::sql {
namespace {

using namespace std::chrono_literals;

// Counts to five billion: minutes of work, so only an interruption ends it
// within the test.
constexpr const char* kLongQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000000) "
    "SELECT count(*) FROM c";

TEST_F(SqlTest, ContextInterruptsLongStatements) {
  enum class Via { kLease, kStep, kExec, kTransaction };
  enum class Stop { kAlreadyCancelled, kCancelFromThread, kDeadline };
  struct Case {
    const char* name;
    Via via;
    Stop stop;
  };
  const Case cases[] = {
      {"lease, cancelled before", Via::kLease, Stop::kAlreadyCancelled},
      {"lease, cancelled while running", Via::kLease, Stop::kCancelFromThread},
      {"lease, deadline", Via::kLease, Stop::kDeadline},
      {"step, cancelled while running", Via::kStep, Stop::kCancelFromThread},
      {"exec, deadline", Via::kExec, Stop::kDeadline},
      {"transaction, cancelled while running", Via::kTransaction, Stop::kCancelFromThread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = c.stop == Stop::kDeadline ? Context::WithTimeout(Context::Background(), 100ms)
                                            : Context::WithCancel(Context::Background());
    if (c.stop == Stop::kAlreadyCancelled) ctx.Cancel();
    std::thread canceller;
    if (c.stop == Stop::kCancelFromThread) {
      canceller = std::thread([ctx] {
        std::this_thread::sleep_for(100ms);
        ctx.Cancel();
      });
    }

    Status result;
    switch (c.via) {
      case Via::kLease: {
        Lease lease = db_->Acquire(ctx);
        auto row = lease.QueryOne(kLongQuery);
        if (!row) result = row.error();
        break;
      }
      case Via::kStep: {
        Lease lease = db_->Acquire();
        auto stmt = lease.Prepare(kLongQuery);
        ASSERT_TRUE(stmt) << stmt.error().message();
        auto row = stmt->Step(ctx);
        if (!row) result = row.error();
        break;
      }
      case Via::kExec:
        result = db_->Acquire(ctx).Exec(std::string("CREATE TABLE big AS ") + kLongQuery);
        break;
      case Via::kTransaction: {
        auto tx = db_->BeginImmediate(ctx);
        ASSERT_TRUE(tx) << tx.error().message();
        ASSERT_TRUE(tx->Execute("INSERT INTO items (name) VALUES ('in tx')"));
        auto row = tx->QueryOne(kLongQuery);
        if (!row) result = row.error();
        break;  // the interrupted transaction rolls back
      }
    }
    if (canceller.joinable()) canceller.join();

    ASSERT_FALSE(result);
    if (c.stop == Stop::kDeadline) {
      EXPECT_TRUE(result.error().Is(ErrorKind::kDeadlineExceeded));
      EXPECT_EQ(result.error().message(), "context deadline exceeded");
    } else {
      EXPECT_TRUE(result.error().Is(ErrorKind::kCanceled));
      EXPECT_EQ(result.error().message(), "context canceled");
    }
    // The connection is fine afterwards and nothing half-done remains.
    EXPECT_EQ(Count(), 0);
    Lease lease = db_->Acquire();
    EXPECT_FALSE(lease.QueryOne("SELECT 1 FROM sqlite_master WHERE name = 'big'"));
  }
}

}  // namespace
}  // namespace corvane::sql
