/*
 * Tests the effective view kept by the ledger store: which journal entries remain in force after
 * adds, corrections, moves and cancels, and how EffectiveRange filters and orders them. It also
 * checks when EntriesVersion moves and what TransactionProjection returns for a transaction.
 * Operations go through the fixture's Commit and Draft helpers, and the EntryIDs of each receipt
 * name the entries that later checks look up.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

// Payloads are written with sorted keys in the form the store gives back, so stored text compares
// with them directly.
const char* const kBreakfast =
    R"({"items":[{"amount":"2","name":"eggs"}],"meal_type":"breakfast","notes":null,"water_ml":null})";
const char* const kDinner =
    R"({"items":[{"amount":"1","name":"fish"}],"meal_type":"dinner","notes":null,"water_ml":null})";
const char* const kWalk = R"({"type":"walk"})";

class EffectiveViewTest : public LedgerTest {
 protected:
  // Returns the entry IDs in the order EffectiveRange yields them; a failure is reported and gives
  // an empty list.
  std::vector<std::string> Range(std::vector<std::string> categories, const std::string& from,
                                 const std::string& through) {
    auto entries = store_->EffectiveRange(ctx_, categories, from, through);
    EXPECT_TRUE(entries) << entries.error().message();
    std::vector<std::string> ids;
    if (entries) {
      for (const EffectiveEntry& e : *entries) ids.push_back(e.ID);
    }
    return ids;
  }
};

TEST_F(EffectiveViewTest, ListsEntriesInForce) {
  const std::string dinner = Commit({Op("food", "add", "2025-03-01", kDinner)}).EntryIDs[0];
  const std::string breakfast = Commit({Op("food", "add", "2025-03-01", kBreakfast)}).EntryIDs[0];
  const std::string walk = Commit({Op("activity", "add", "2025-03-02", kWalk)}).EntryIDs[0];
  // Correcting the dinner writes a new entry with its own ID that carries the merged payload, and
  // the dinner itself leaves the view.
  const std::string corrected =
      Commit({Op("food", "correct", "2025-03-01", R"({"notes":"salted"})", Ref("dinner"))})
          .EntryIDs[0];
  intake::ExtractedOperation move = Op("food", "move", "2025-03-01", "", Ref("breakfast"));
  move.DestinationDate = "2025-03-03";
  const std::string moved = Commit({move}).EntryIDs[0];
  // With no reference, this cancel removes the walk, the only activity then in force on that day.
  Commit({Op("activity", "cancel", "2025-03-02", "", std::nullopt)});
  const std::string run = Commit({Op("activity", "add", "2025-03-02", kWalk)}).EntryIDs[0];
  const std::string swim = Commit({Op("activity", "add", "2025-03-02", kWalk)}).EntryIDs[0];
  // Entries are ordered by effective day, then by recording order within a day. The moved
  // breakfast comes last because it now sits on its destination day.
  EXPECT_EQ(Range({}, "2025-03-01", "2025-03-03"),
            (std::vector<std::string>{corrected, run, swim, moved}));

  // Same day, recording order; categories filter exactly.
  EXPECT_EQ(Range({"food"}, "2025-03-01", "2025-03-01"), std::vector<std::string>{corrected});
  EXPECT_EQ(Range({"activity"}, "2025-03-02", "2025-03-02"), (std::vector<std::string>{run, swim}));
  EXPECT_EQ(Range({"activity", "food"}, "2025-03-03", "2025-03-09"),
            std::vector<std::string>{moved});
  // A category with nothing in range gives an empty list, not an error.
  EXPECT_TRUE(Range({"medications"}, "2025-01-01", "2025-12-31").empty());

  auto entries = store_->EffectiveRange(ctx_, {"food"}, "2025-03-03", "2025-03-03");
  ASSERT_TRUE(entries && entries->size() == 1);
  // The moved entry reports its destination day as occurred_on and keeps the breakfast payload
  // unchanged.
  EXPECT_EQ(
      json::Encode((*entries)[0].ToJson()),
      R"({"id":")" + moved +
          R"(","category":"food","occurred_on":"2025-03-03","recorded_at":"2025-03-01T06:05:00Z","raw_intake_id":"intake-5","payload":)" +
          kBreakfast + "}");
  EXPECT_EQ(Range({}, "2025-03-01", "2025-03-01"), std::vector<std::string>{corrected});
  for (const std::string& gone : {dinner, breakfast, walk}) {
    // Replaced and cancelled entries stay in the table but no longer have lifecycle 'active'.
    EXPECT_EQ(One("SELECT lifecycle = 'active' FROM journal_entries WHERE id = ?", gone), "0");
  }
}

// The journal context is kept while this number stands still, so every
// change to the entries in force must move it, and a copy being recorded
// need not.
TEST_F(EffectiveViewTest, EntriesVersionMovesWithEveryChangeInForce) {
  // Gives -1 on failure so that a failed read cannot pass the comparisons below.
  auto version = [&] {
    Result<int64_t> v = store_->EntriesVersion(ctx_);
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : -1;
  };
  int64_t last = version();
  const JournalReceipt added = Commit({Op("food", "add", "2025-03-01", kDinner)});
  for (const std::vector<intake::ExtractedOperation>& change :
       {std::vector{Op("food", "correct", "2025-03-01", R"({"notes":"salted"})", Ref("dinner"))},
        std::vector{Op("food", "cancel", "2025-03-01", "", Ref("dinner"))}}) {
    // Each check compares against the value read before the previous commit, so the add, the
    // correction and the cancel must each raise the version.
    EXPECT_GT(version(), last);
    last = version();
    Commit(change);
  }
  EXPECT_GT(version(), last);
  last = version();
  // Marking a transaction projected changes no entry in force, so the version must stay where it
  // was.
  ASSERT_TRUE(store_->MarkProjected(ctx_, added.TransactionID, true, true, Time()));
  EXPECT_EQ(version(), last);
}

TEST_F(EffectiveViewTest, SameDayEntriesFollowTheirRecordedMoment) {
  // Text order would put each pair the wrong way round: a stored time drops
  // a zero fraction, and an older row may carry its own offset.
  const std::string early = Commit({Op("food", "add", "2025-03-01", kBreakfast)}).EntryIDs[0];
  const std::string late = Commit({Op("food", "add", "2025-03-01", kDinner)}).EntryIDs[0];
  const std::string later = Commit({Op("food", "add", "2025-03-01", kDinner)}).EntryIDs[0];
  {
    // The lease lives only in this block, so it is released before EffectiveRange runs.
    sql::Lease lease = store_->DB()->Acquire();
    for (const auto& [id, at] :
         {std::pair{early, "2025-03-01T09:05:00+03:00"}, std::pair{late, "2025-03-01T09:00:00Z"},
          std::pair{later, "2025-03-01T09:00:00.5Z"}}) {
      // Applying its offset puts the first time at 06:05 UTC, and the half-second fraction puts
      // the third after the second. A correct result therefore means the ordering compares
      // instants, not text.
      ASSERT_TRUE(lease.Execute("UPDATE journal_entries SET recorded_at = ? WHERE id = ?", at, id));
    }
  }
  EXPECT_EQ(Range({}, "2025-03-01", "2025-03-01"), (std::vector<std::string>{early, late, later}));
}

TEST_F(EffectiveViewTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> categories;
    const char* from;
    const char* through;
    const char* error;
  };
  // A reversed range, a day not written with two-digit month and day, a day with trailing text and
  // an unknown category are each refused with the message shown.
  for (const Case& c : {
           Case{{}, "2025-03-02", "2025-03-01", "invalid effective journal date range"},
           Case{{}, "2025-3-01", "2025-03-01", "invalid effective journal date range"},
           Case{{}, "2025-03-01", "2025-03-01T", "invalid effective journal date range"},
           Case{{"food", "sleep"},
                "2025-03-01",
                "2025-03-01",
                "unsupported journal category \"sleep\""},
       }) {
    auto entries = store_->EffectiveRange(ctx_, c.categories, c.from, c.through);
    ASSERT_FALSE(entries) << c.from;
    EXPECT_EQ(entries.error().message(), c.error);
  }
  // Only the form of a day is checked.
  EXPECT_TRUE(store_->EffectiveRange(ctx_, {}, "2025-02-30", "2025-02-31"));
}

TEST_F(EffectiveViewTest, ProjectionRecords) {
  const std::string dinner = Commit({Op("food", "add", "2025-03-01", kDinner)}).EntryIDs[0];
  Commit({Op("food", "add", "2025-03-01", kBreakfast)});
  intake::ExtractedOperation move = Op("food", "move", "2025-03-01", "", Ref("breakfast"));
  move.DestinationDate = "2025-03-02";
  // Draft records a pending transaction that CommitDraft then applies; projection records follow
  // operation order, with Sequence counting from zero.
  const std::string tx = Draft({Op("activity", "add", "2025-03-01", kWalk), move,
                                Op("food", "cancel", "2025-03-01", "", Ref("dinner"))});
  auto receipt = store_->CommitDraft(ctx_, tx, Tick());
  ASSERT_TRUE(receipt) << receipt.error().message();

  auto records = store_->TransactionProjection(ctx_, tx);
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 3u);
  const ProjectionRecord& add = (*records)[0];
  const ProjectionRecord& moved = (*records)[1];
  const ProjectionRecord& cancel = (*records)[2];
  EXPECT_EQ(add.EntryID, receipt->EntryIDs[0]);
  EXPECT_EQ(add.Sequence, 0);
  EXPECT_EQ(add.Action, "add");
  EXPECT_EQ(add.EffectiveDate, "2025-03-01");
  EXPECT_EQ(add.TargetEntryID, "");
  EXPECT_EQ(add.Payload.text, kWalk);
  EXPECT_EQ(add.RawText, "message 3");
  EXPECT_EQ(add.SourceLanguage, "ru");
  EXPECT_EQ(moved.EntryID, receipt->EntryIDs[1]);
  // The move record keeps the original day in OccurredOn and the destination in EffectiveDate.
  EXPECT_EQ(moved.OccurredOn, "2025-03-01");
  EXPECT_EQ(moved.EffectiveDate, "2025-03-02");
  EXPECT_EQ(moved.Payload.text, kBreakfast);
  EXPECT_EQ(cancel.Category, "food");
  EXPECT_EQ(cancel.Action, "cancel");
  // A cancel writes no new entry, so both IDs name the cancelled dinner.
  EXPECT_EQ(cancel.EntryID, dinner);
  EXPECT_EQ(cancel.TargetEntryID, dinner);

  // Nothing for transactions that are not committed or do not exist.
  const std::string pending = Draft({Op("activity", "add", "2025-03-01", kWalk)});
  // A pending draft and an unknown ID both give an empty list rather than an error.
  for (const std::string& id : {pending, std::string("tx-none")}) {
    auto none = store_->TransactionProjection(ctx_, id);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_TRUE(none->empty()) << id;
  }
  // Once the transaction is set to cancelled, its projection is empty as well.
  SetState(tx, "cancelled");
  auto after = store_->TransactionProjection(ctx_, tx);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace corvane::journal::ledger
