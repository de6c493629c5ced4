#include "sql/statement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sql_fixture.h"

namespace corvane::sql {
namespace {

using ::testing::HasSubstr;

TEST_F(SqlTest, ValuesRoundTripThroughEveryBinding) {
  const std::string text("it's \"quoted\"\0with a NUL", 24);
  const std::string blob("\0\x01\xff\0", 4);
  const int64_t big = std::numeric_limits<int64_t>::max();
  Lease lease = db_->Acquire();
  auto insert =
      lease.Prepare("INSERT INTO items (id, name, score, note, data) VALUES (?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert) << insert.error().message();
  auto changed = insert->BindAll(big, text, 2.5, std::nullopt, Blob{blob}).Execute();
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(lease.LastInsertRowId(), big);

  auto row = lease.QueryOne("SELECT id, name, score, note, data FROM items WHERE id = ?", big);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->ColumnCount(), 5);
  EXPECT_EQ(row->ColumnInt64(0), big);
  EXPECT_EQ(row->ColumnText(1), text);
  EXPECT_EQ(row->ColumnOptionalText(1), text);
  EXPECT_DOUBLE_EQ(row->ColumnDouble(2), 2.5);
  EXPECT_TRUE(row->IsNull(3));
  EXPECT_EQ(row->ColumnOptionalText(3), std::nullopt);
  EXPECT_FALSE(row->IsNull(4));
  EXPECT_EQ(row->ColumnBlob(4), blob);
  auto types = lease.QueryOne("SELECT typeof(name), typeof(data) FROM items");
  ASSERT_TRUE(types) << types.error().message();
  EXPECT_EQ(types->ColumnText(0), "text");
  EXPECT_EQ(types->ColumnText(1), "blob");
}

TEST_F(SqlTest, OptionalAndNamedParameters) {
  Lease lease = db_->Acquire();
  auto insert = lease.Prepare("INSERT INTO items (name, note, data) VALUES (:name, @note, $data)");
  ASSERT_TRUE(insert) << insert.error().message();
  const std::optional<std::string> present = "a note", absent;
  ASSERT_TRUE(insert->Bind(":name", "one").Bind("@note", present).Bind("$data", Blob{}).Execute());
  insert->Reset();
  ASSERT_TRUE(insert->Bind(":name", "two").Bind("@note", absent).Execute());

  auto one = lease.QueryOne("SELECT note, typeof(data) FROM items WHERE name = 'one'");
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->ColumnOptionalText(0), "a note");
  EXPECT_EQ(one->ColumnText(1), "blob");  // an empty blob is not NULL
  ASSERT_TRUE(
      lease.Execute("INSERT INTO items (name, note) VALUES (?, ?)", "three", std::string_view()));
  auto three = lease.QueryOne("SELECT typeof(note) FROM items WHERE name = 'three'");
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_EQ(three->ColumnText(0), "text");  // nor is an empty string

  auto two = lease.QueryOne("SELECT note, data FROM items WHERE name = 'two'");
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_TRUE(two->IsNull(0));
  EXPECT_TRUE(two->IsNull(1));  // Reset cleared the earlier binding
}

TEST_F(SqlTest, BoundTextStaysLiteral) {
  const std::string hostile[] = {
      "'); DROP TABLE items; --",    "x' OR '1'='1",           "?1 :name @p $q",
      "\"double\" `back` [bracket]", "percent % underscore _", "Ünïcödé 日本語 🙂",
  };
  Lease lease = db_->Acquire();
  for (const std::string& name : hostile) {
    ASSERT_TRUE(lease.Execute("INSERT INTO items (name) VALUES (?)", name)) << name;
  }
  for (const std::string& name : hostile) {
    auto row = lease.QueryOne("SELECT count(*), max(name) FROM items WHERE name = ?", name);
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->ColumnInt64(0), 1) << name;
    EXPECT_EQ(row->ColumnText(1), name);
  }
  auto all = lease.QueryOne("SELECT count(*) FROM items");
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->ColumnInt64(0), static_cast<int64_t>(std::size(hostile)));
}

TEST_F(SqlTest, QueryOneWithoutRowsIsNoRows) {
  Lease lease = db_->Acquire();
  auto row = lease.QueryOne("SELECT id FROM items WHERE name = ?", "absent");
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().Is(ErrorKind::kNoRows));
  EXPECT_EQ(row.error().message(), "sql: no rows in result set");
}

TEST_F(SqlTest, ConstraintViolationsAreRecognisable) {
  Lease lease = db_->Acquire();
  ASSERT_TRUE(lease.Execute("INSERT INTO items (id, name) VALUES (1, 'taken')"));
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case violations[] = {
      {"INSERT INTO items (name) VALUES ('taken')", "UNIQUE constraint failed: items.name"},
      {"INSERT INTO items (name) VALUES (NULL)", "NOT NULL constraint failed: items.name"},
      {"INSERT INTO items (name, score) VALUES ('neg', -1)", "CHECK constraint failed"},
      {"INSERT INTO tags (item_id, tag) VALUES (99, 'x')", "FOREIGN KEY constraint failed"},
      {"INSERT INTO items (id, name) VALUES (1, 'again')", "UNIQUE constraint failed: items.id"},
  };
  for (const Case& c : violations) {
    auto result = lease.Execute(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_TRUE(result.error().Is(ErrorKind::kConstraint)) << c.sql;
    EXPECT_THAT(result.error().message(), HasSubstr(c.message));
  }

  auto missing = lease.Execute("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().Is(ErrorKind::kConstraint));
  EXPECT_THAT(missing.error().message(), HasSubstr("no such table: nowhere"));
}

TEST_F(SqlTest, BindingMistakesFailTheStep) {
  Lease lease = db_->Acquire();
  auto named = lease.Prepare("INSERT INTO items (name) VALUES (:name)");
  ASSERT_TRUE(named) << named.error().message();
  auto step = named->Bind(":nmae", "typo").Step();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), "sql: no parameter named :nmae");

  auto too_many = lease.Execute("INSERT INTO items (name) VALUES (?)", "a", "b");
  ASSERT_FALSE(too_many);
  EXPECT_THAT(too_many.error().message(), HasSubstr("out of range"));
  auto count = lease.QueryOne("SELECT count(*) FROM items");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(count->ColumnInt64(0), 0);
}

TEST_F(SqlTest, PrepareTakesExactlyOneStatement) {
  Lease lease = db_->Acquire();
  EXPECT_TRUE(lease.Prepare("SELECT 1; -- trailing comment\n  "));
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT 1; DELETE FROM items", "sql: Prepare takes a single statement"},
      {"  -- nothing here", "sql: empty statement"},
      {"SELEC 1", "syntax error"},
  };
  // Twice: a refused text is refused again, never served from the kept
  // statements.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      auto stmt = lease.Prepare(c.sql);
      ASSERT_FALSE(stmt) << c.sql;
      EXPECT_THAT(stmt.error().message(), HasSubstr(c.message));
    }
  }
}

TEST_F(SqlTest, StepWalksRowsAndExecuteCountsChanges) {
  Lease lease = db_->Acquire();
  ASSERT_TRUE(lease.Exec("INSERT INTO items (name) VALUES ('a'), ('b'), ('c')"));
  auto changed = lease.Execute("UPDATE items SET score = 1 WHERE name <> ?", "b");
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, 2);

  auto select = lease.Prepare("SELECT name FROM items ORDER BY name");
  ASSERT_TRUE(select) << select.error().message();
  std::string names;
  for (;;) {
    auto row = select->Step();
    ASSERT_TRUE(row) << row.error().message();
    if (!*row) break;
    names += select->ColumnText(0);
  }
  EXPECT_EQ(names, "abc");
}

// Statements are kept between uses; one taken again must behave as a fresh
// one whatever its last user left behind.
TEST_F(SqlTest, ReusedStatementsStartFresh) {
  {
    Lease lease = db_->Acquire();
    ASSERT_TRUE(lease.Exec("INSERT INTO items (name, note) VALUES ('a', 'x'), ('b', NULL)"));
    // Left after its first row, with a parameter bound.
    auto first = lease.QueryOne("SELECT name FROM items WHERE note IS ? OR ? ORDER BY name", "x",
                                int64_t{1});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->ColumnText(0), "a");
  }
  // A write from another connection succeeds: the abandoned read ended.
  {
    auto other = Database::Open(dir_.Sub("test.sqlite"));
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE((*other)->Exec("INSERT INTO items (name) VALUES ('c')"));
    Lease lease = (*other)->Acquire();
    auto checkpoint = lease.QueryOne("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint) << checkpoint.error().message();
    EXPECT_EQ(checkpoint->ColumnInt64(0), 0) << "no reader held the log";
  }

  Lease lease = db_->Acquire();
  const char* query = "SELECT name FROM items WHERE note IS ? OR ? ORDER BY name";
  // Unbound parameters are NULL again, and the walk starts at the top.
  auto again = lease.Prepare(query);
  ASSERT_TRUE(again) << again.error().message();
  std::string names;
  ASSERT_TRUE(again->ForEachRow([&](Statement& row) { names += row.ColumnText(0); }));
  EXPECT_EQ(names, "bc");

  // Two uses of one text at once are two statements.
  auto a = lease.Prepare(query);
  auto b = lease.Prepare(query);
  ASSERT_TRUE(a && b);
  a->BindAll("x", int64_t{0});
  b->BindAll(std::nullopt, int64_t{1});
  names.clear();
  ASSERT_TRUE(a->ForEachRow([&](Statement& row) { names += row.ColumnText(0); }));
  ASSERT_TRUE(b->ForEachRow([&](Statement& row) { names += "+" + row.ColumnText(0); }));
  EXPECT_EQ(names, "a+a+b+c");
}

// More distinct statements than are kept: each still answers, and the
// connection still closes (nothing kept holds it open).
TEST_F(SqlTest, ManyDistinctStatementsAndClose) {
  for (int round = 0; round < 2; ++round) {
    Lease lease = db_->Acquire();
    for (int i = 0; i < 200; ++i) {
      auto row = lease.QueryOne("SELECT " + std::to_string(i) + " + ?", int64_t{round});
      ASSERT_TRUE(row) << row.error().message();
      EXPECT_EQ(row->ColumnInt64(0), i + round);
    }
  }
  EXPECT_TRUE(db_->Close());
}

}  // namespace
}  // namespace corvane::sql
