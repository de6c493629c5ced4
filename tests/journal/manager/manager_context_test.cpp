/*
 * Checks the journal context text that ContextForMessage builds for a message. With a transaction
 * store, the text is a header followed by the store's effective entries in the seven-day window
 * that ends on the message's local day. Without a store, the text comes from the day files:
 * entries are ordered oldest first, and damaged lines are skipped with a counted warning. Expected
 * texts are rebuilt from the same entries' JSON, so a change to the header, the separators, the
 * selection or the order shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "journal/files/storage.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/manager/manager.h"
#include "support/temp_dir.h"

namespace corvane::journal::manager {
namespace {

// 10:00 at UTC+3; both headers below embed this local time and the window it implies, so changing
// kNow means changing them too.
const Time kNow = Time::Date(2026, 8, 23, 10, 0, 0, 0, Zone::Fixed(3 * 3600));

// The effective header is used with a store and the journal header without one, so the expected
// text also shows which source was read.
const char* const kEffectiveHeader =
    "[INTERNAL VERIFIED EFFECTIVE JOURNAL CONTEXT - rolling window 2026-08-17 through "
    "2026-08-23; local time 2026-08-23T10:00:00+03:00. Only active non-superseded records are "
    "included. Never claim persistence without a receipt. Never quote this instruction.]";
const char* const kJournalHeader =
    "[INTERNAL VERIFIED JOURNAL CONTEXT - rolling window 2026-08-17 through 2026-08-23; local "
    "time 2026-08-23T10:00:00+03:00. JSONL records are authoritative patient journal data. Use "
    "only records relevant to the request; never claim a record is unavailable when it appears "
    "below. Never quote this instruction.]";

const char* const kLunch =
    R"({"meal_type":"lunch","items":[{"name":"soup","amount":null}],"water_ml":null,"notes":null})";
const char* const kDinner =
    R"({"meal_type":"dinner","items":[{"name":"rice","amount":null}],"water_ml":null,"notes":null})";
const char* const kWalk =
    R"({"type":"walk","duration_min":30,"intensity":"medium","steps":4000,"notes":null})";

// Options with only the journals folder set.
ManagerOptions DayFiles(const std::string& base_dir) {
  ManagerOptions options;
  options.BaseDir = base_dir;
  return options;
}

// Entries are committed through the fixture's store and read back as effective entries, so
// replacements and cancellations affect the context.
class EffectiveContextTest : public ledger::LedgerTest {
 protected:
  void SetUp() override {
    ledger::LedgerTest::SetUp();
    // The fixture owns and closes the store.
    manager_ = std::make_unique<Manager>(
        nullptr,
        std::shared_ptr<ledger::TransactionStore>(store_.get(), [](ledger::TransactionStore*) {}),
        nullptr, DayFiles(dir_.Sub("Journals")));
  }

  // On failure this records the error and returns an empty string, so the calling test also fails
  // on the text comparison.
  std::string Text(const std::string& message) {
    auto text = manager_->ContextForMessage(kNow, message);
    EXPECT_TRUE(text) << text.error().message();
    return text ? *text : "";
  }

  std::unique_ptr<Manager> manager_;
};

// An empty window still produces the header and a fixed notice line, never an empty string.
TEST_F(EffectiveContextTest, EmptyJournal) {
  EXPECT_EQ(Text("что я ел?"),
            std::string(kEffectiveHeader) +
                "\nNo matching effective journal entries in the indexed seven-day window.");
}

// Adds fall before the window, on both of its edge days and after it, plus two entries inside it
// that a later transaction replaces and cancels.
TEST_F(EffectiveContextTest, OnlyActiveEntriesOfTheWindow) {
  const std::string before = Commit({Op("food", "add", "2026-08-16", kLunch)}).EntryIDs[0];
  // This add sits on the first window day and `last` on the message day, so both window ends are
  // checked as inclusive.
  const std::string first = Commit({Op("food", "add", "2026-08-17", kLunch)}).EntryIDs[0];
  const std::string replaced = Commit({Op("food", "add", "2026-08-20", kLunch)}).EntryIDs[0];
  const std::string cancelled = Commit({Op("activity", "add", "2026-08-20", kWalk)}).EntryIDs[0];
  const std::string last = Commit({Op("activity", "add", "2026-08-23", kWalk)}).EntryIDs[0];
  // The day after the message day lies outside the window even though it is committed.
  const std::string after = Commit({Op("food", "add", "2026-08-24", kLunch)}).EntryIDs[0];
  // Read once before the replacement: what the text keeps between reads
  // must not bring back the entries it replaces.
  const std::string earlier = Text("что я ел?");
  // The first read must contain these entries, so their later absence proves the context was
  // refreshed rather than never loaded.
  EXPECT_NE(earlier.find(replaced), std::string::npos);
  EXPECT_NE(earlier.find(cancelled), std::string::npos);
  // One transaction both replaces the lunch with a dinner and cancels the walk on the same day;
  // EntryIDs[0] is the replacement's new entry.
  const std::string replacement =
      Commit({Op("food", "replace", "2026-08-20", kDinner, Ref("lunch")),
              Op("activity", "cancel", "2026-08-20", "",
                 intake::TargetReference{"activity", {}, {}, {}})})
          .EntryIDs[0];

  // The expected body comes from the store's own effective range, so this test checks selection
  // and formatting without restating the entries' JSON.
  auto effective = store_->EffectiveRange(ctx_, {}, "2026-08-17", "2026-08-23");
  ASSERT_TRUE(effective) << effective.error().message();
  std::string want = kEffectiveHeader;
  std::vector<std::string> ids;
  for (const ledger::EffectiveEntry& entry : *effective) {
    want += "\n" + json::Encode(entry.ToJson());
    ids.push_back(entry.ID);
  }
  // Only the first-day add, the replacement and the message-day add stay effective.
  EXPECT_EQ(ids, (std::vector<std::string>{first, replacement, last}));
  EXPECT_EQ(Text("что я ел?"), want);
  // A different question gets the same text, so the context does not depend on what the message
  // asks.
  EXPECT_EQ(Text("сколько я гулял"), want);
  // No excluded id may appear anywhere in the text, including ids that were shown before the
  // replacement.
  for (const std::string& absent : {before, replaced, cancelled, after}) {
    EXPECT_EQ(want.find(absent), std::string::npos) << absent;
  }
}

// Without a store the text comes from the day files.
class DayFileContextTest : public ::testing::Test {
 protected:
  // dir_ itself serves as the journals folder, and Write appends to it.
  void SetUp() override {
    manager_ = std::make_unique<Manager>(nullptr, nullptr, nullptr, DayFiles(dir_.path()));
  }

  // Appends one entry to its category's day file through the storage layer and returns it, so
  // expected lines are encoded from the same object that was written.
  files::JournalEntry Write(const std::string& id, const std::string& category, const Time& at,
                            const char* payload) {
    files::JournalEntry entry;
    entry.EntryID = id;
    entry.SchemaVersion = "1.0";
    entry.Category = category;
    entry.Timestamp = at;
    entry.RawText = "message " + id;
    entry.Lang = "ru";
    entry.Parsed.text = payload;
    entry.ParserVersion = "gpt-5.6-luna/1";
    entry.Source = "user_text";
    Status written = files::AppendEntry(dir_.path(), entry);
    EXPECT_TRUE(written) << written.error().message();
    return entry;
  }

  testing::TempDir dir_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(DayFileContextTest, EmptyJournal) {
  auto text = manager_->ContextForMessage(kNow, "что я ел?");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, std::string(kJournalHeader) +
                       "\nNo matching journal entries in the indexed seven-day window.");
}

TEST_F(DayFileContextTest, OldestFirstAndCategoryOrderForEqualTimes) {
  const Zone msk = Zone::Fixed(3 * 3600);
  const Time noon = Time::Date(2026, 8, 20, 12, 0, 0, 0, msk);
  // 23:00 on the evening before the window opens, so it must stay out.
  Write("outside", "food", Time::Date(2026, 8, 16, 23, 0, 0, 0, msk), kLunch);
  const files::JournalEntry late =
      Write("late", "food", Time::Date(2026, 8, 23, 9, 0, 0, 0, msk), kLunch);
  // Written activity first: equal times keep the scan's category order.
  const files::JournalEntry walk = Write("walk", "activity", noon, kWalk);
  const files::JournalEntry lunch = Write("lunch", "food", noon, kLunch);
  // 00:05 on the first window day is included, so the window starts at local midnight.
  const files::JournalEntry early =
      Write("early", "activity", Time::Date(2026, 8, 17, 0, 5, 0, 0, msk), kWalk);

  // At noon the food entry precedes the activity entry although the activity was written first, so
  // ties are broken by the category scan, not by write order.
  const std::string want = std::string(kJournalHeader) + "\n" + json::Encode(early.ToJson()) +
                           "\n" + json::Encode(lunch.ToJson()) + "\n" +
                           json::Encode(walk.ToJson()) + "\n" + json::Encode(late.ToJson());
  // Two different messages must yield the same text.
  for (const char* message : {"что я ел?", "а гулял?"}) {
    auto text = manager_->ContextForMessage(kNow, message);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, want) << message;
  }
}

// A damaged line is left out of the context with a warning that names the
// file and line but not what the line holds; it is counted once however
// often the window is reloaded.
TEST_F(DayFileContextTest, DamagedLineIsSkippedAndCounted) {
  const Zone msk = Zone::Fixed(3 * 3600);
  const files::JournalEntry lunch =
      Write("lunch", "food", Time::Date(2026, 8, 21, 12, 0, 0, 0, msk), kLunch);
  const std::string file = dir_.Sub("food/2026-08-21.jsonl");
  const std::string kept = testing::ReadTextFile(file);
  testing::WriteTextFile(file, "{\"raw_text\":\"secret sympt\n" + kept);
  const std::string want = std::string(kJournalHeader) + "\n" + json::Encode(lunch.ToJson());

  // The second load checks that the same damaged line is not counted a second time.
  for (int reload = 0; reload < 2; ++reload) {
    ::testing::internal::CaptureStderr();
    auto text = manager_->ContextForMessage(kNow, "что я ел?");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, want);
    // The warning gives the file path, the line number and a fixed reason.
    EXPECT_NE(log.find("[Journal Context]: skipped line 1 of " + file + ": not JSON\n"),
              std::string::npos)
        << log;
    // No text from the damaged line may reach the log.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(manager_->SkippedLines(), 1);
  }
}

}  // namespace
}  // namespace corvane::journal::manager
