/*
 * Exercises Store::Open against a file it wrote earlier and against files it must turn down. The
 * first test fills a store through the fixture, reopens it, and checks that the settings, the
 * single migration record, turn contents, list order and current conversation all come back
 * unchanged. The second prepares each bad file by hand, checks the error text and, for another
 * program's database, that the file was left untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversation/store.h"
#include "sql/database.h"
#include "store_fixture.h"
#include "support/sql_rows.h"

// Opening the store's file: what survives a restart, what is refused.
namespace corvane::conversation {
namespace {

TEST_F(ConversationStoreTest, TurnsSurviveClosingAndOpeningAgain) {
  const std::string older = MustCreate();
  const std::string id = MustCreate();
  MustSay(id, Said("Knee pain", {Photo('e', "image/png")}));
  MustAnswer(id, Answered("Rest it.", "stopped"));
  // The rename must survive the reopen without moving the older conversation ahead of the one that
  // received turns, as the ListedIds check below expects.
  ASSERT_TRUE(store_->Rename(ctx_, older, "Older one"));
  const Conversation before = MustGet(id);

  Reopen();
  testing::ExpectStoreSettings(*store_->DB());
  EXPECT_EQ(testing::QueryRows(*store_->DB(), "SELECT version, name FROM schema_migrations"),
            std::vector<std::string>{"1|0001_conversations.sql"});
  const Conversation after = MustGet(id);
  EXPECT_EQ(after.title, "Knee pain");
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.last_activity, before.last_activity);
  ASSERT_EQ(after.turns.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after.turns[i].id, before.turns[i].id);
    EXPECT_EQ(after.turns[i].text, before.turns[i].text);
    EXPECT_EQ(after.turns[i].status, before.turns[i].status);
    EXPECT_EQ(after.turns[i].attachments, before.turns[i].attachments);
    EXPECT_EQ(after.turns[i].created_at, before.turns[i].created_at);
  }
  // The answer's "stopped" status, not the builder's default "complete", is what was stored and
  // read back.
  EXPECT_EQ(after.turns[1].status, "stopped");
  auto current = store_->Current(ctx_);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->id, id);
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{id, older}));
  EXPECT_EQ(MustGet(older).title, "Older one");
}

TEST(ConversationStoreOpenTest, RefusesFilesThatAreNotThisStore) {
  struct Case {
    std::string name;
    std::string prepare;  // SQL run on the file first; empty: the file holds bytes
    std::string want;     // part of the error
  };
  const std::vector<Case> cases = {
      {"not a database", "", "file is not a database"},
      {"another program's database", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);",
       "not a conversation store: it holds other tables"},
      // What a later version of this store would leave: our script applied,
      // then one this program does not know.
      {"newer schema", "", "open PATH: database schema version 2 is newer than this program knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Sub("Conversations.sqlite");
    // Raw bytes with no SQLite file header, which Open must reject at the file level.
    if (c.name == "not a database") {
      testing::WriteTextFile(path, std::string(4096, 'x'));
    } else if (c.name == "newer schema") {
      auto store = Store::Open(Context::Background(), path, StoreOptions{});
      ASSERT_TRUE(store) << store.error().message();
      // Writes through the store's own handle to add a second migration record and raise
      // user_version, as a newer program would leave the file.
      ASSERT_TRUE((*store)->DB()->Exec(
          "INSERT INTO schema_migrations VALUES (2, '0002_later.sql', printf('%064d', 2), 'x');"
          "PRAGMA user_version = 2;"));
      ASSERT_TRUE((*store)->Close());
    } else {
      auto db = sql::Database::Open(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE((*db)->Exec(c.prepare));
      ASSERT_TRUE((*db)->Close());
    }
    auto store = Store::Open(Context::Background(), path, StoreOptions{});
    ASSERT_FALSE(store);
    std::string want = c.want;
    // PATH in the expected text is swapped for the real file path, which is only known inside the
    // loop.
    if (auto at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);
    // Matches a substring, so the message may carry more context around the expected words.
    EXPECT_NE(store.error().message().find(want), std::string::npos) << store.error().message();

    if (c.name == "another program's database") {
      // Nothing of ours was written into it.
      auto db = sql::Database::Open(path);
      ASSERT_TRUE(db);
      EXPECT_EQ(testing::QueryRows(**db, "SELECT name FROM sqlite_master ORDER BY name"),
                std::vector<std::string>{"notes"});
    }
  }
}

}  // namespace
}  // namespace corvane::conversation
