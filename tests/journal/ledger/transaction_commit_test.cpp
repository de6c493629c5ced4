#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

const char* const kBreakfast =
    R"({"items":[{"amount":"2","name":"eggs"},{"amount":"1","name":"toast"}],"meal_type":"breakfast","notes":null,"water_ml":null})";
const char* const kLunch =
    R"({"items":[{"amount":"1","name":"soup"}],"meal_type":"lunch","notes":null,"water_ml":null})";
const char* const kSteps = R"({"type":"walk","duration_min":30})";

class CommitDraftTest : public LedgerTest {};

TEST_F(CommitDraftTest, AddsAndCancelMakeOneReceipt) {
  const JournalReceipt first = Commit({Op("food", "add", "2025-03-01", kLunch)});
  const std::string lunch = first.EntryIDs.at(0);

  const std::string tx =
      Draft({Op("food", "add", "2025-03-02", kBreakfast), Op("food", "add", "2025-02-28", kLunch),
             Op("food", "cancel", "2025-03-01", "", Ref("lunch"))});
  const Time now = Tick();
  auto receipt = store_->CommitDraft(ctx_, tx, now);
  ASSERT_TRUE(receipt) << receipt.error().message();

  EXPECT_EQ(receipt->TransactionID, tx);
  EXPECT_EQ(receipt->OperationCount, 3);
  ASSERT_EQ(receipt->EntryIDs.size(), 3u);
  EXPECT_EQ(receipt->EntryIDs[2], lunch);
  EXPECT_EQ(receipt->EffectiveDates,
            (std::vector<std::string>{"2025-02-28", "2025-03-01", "2025-03-02"}));
  EXPECT_EQ(receipt->CommittedAt.Offset(), 0);
  EXPECT_EQ(receipt->CommittedAt.UnixNanos(), now.UnixNanos());

  const std::string at = "2025-03-01T06:02:00Z";
  EXPECT_EQ(One("SELECT state, updated_at, committed_at, receipt_id FROM journal_transactions "
                "WHERE id = ?",
                tx),
            "committed|" + at + "|" + at + "|" + receipt->ID);
  EXPECT_EQ(One("SELECT count(*) FROM journal_drafts WHERE transaction_id = ?", tx), "0");
  EXPECT_EQ(One("SELECT committed_at, operation_count, effective_dates_json FROM journal_receipts "
                "WHERE transaction_id = ?",
                tx),
            at + "|3|[\"2025-02-28\",\"2025-03-01\",\"2025-03-02\"]");
  EXPECT_EQ(Rows("SELECT event_type, detail_json FROM journal_events WHERE transaction_id = ? "
                 "ORDER BY id",
                 tx),
            (std::vector<std::string>{"draft_created|{}",
                                      "committed|[\"2025-02-28\",\"2025-03-01\",\"2025-03-02\"]"}));
  EXPECT_EQ(Rows("SELECT sequence, action, occurred_on, target_entry_id IS NULL, requires_review, "
                 "confidence FROM journal_operations WHERE transaction_id = ? ORDER BY sequence",
                 tx),
            (std::vector<std::string>{"0|add|2025-03-02|1|0|0.9", "1|add|2025-02-28|1|0|0.9",
                                      "2|cancel|2025-03-01|0|0|0.9"}));
  EXPECT_EQ(One("SELECT lifecycle, superseded_by FROM journal_entries WHERE id = ?", lunch),
            "cancelled|NULL");
  // New entries belong to this transaction's intake and carry its time.
  EXPECT_EQ(One("SELECT count(*) FROM journal_entries e JOIN journal_operations o "
                "ON o.id = e.operation_id JOIN journal_transactions t ON t.id = o.transaction_id "
                "WHERE t.id = ? AND e.raw_intake_id = t.raw_intake_id AND e.lifecycle = 'active' "
                "AND e.recorded_at = '" +
                    at + "'",
                tx),
            "2");
}

TEST_F(CommitDraftTest, SecondCommitReturnsStoredReceiptSorted) {
  const std::string tx =
      Draft({Op("food", "add", "2025-03-01", kBreakfast), Op("food", "add", "2025-03-01", kLunch),
             Op("activity", "add", "2025-03-01", kSteps)});
  auto first = store_->CommitDraft(ctx_, tx, Tick());
  ASSERT_TRUE(first) << first.error().message();
  const std::vector<std::string> before = Snapshot();

  auto second = store_->CommitDraft(ctx_, tx, Tick());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->CommittedAt.UnixNanos(), first->CommittedAt.UnixNanos());
  EXPECT_EQ(second->OperationCount, 3);
  EXPECT_EQ(second->EffectiveDates, first->EffectiveDates);
  std::vector<std::string> sorted = first->EntryIDs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(second->EntryIDs, sorted);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(CommitDraftTest, Move) {
  const std::string old_payload =
      Payload(Commit({Op("food", "add", "2025-03-01", kBreakfast)}).EntryIDs[0]);
  struct Case {
    const char* name;
    std::string payload;
    std::string expected;
  };
  // The draft stores a missing payload as null; both keep the old contents.
  for (const Case& c :
       {Case{"no payload", "", old_payload}, Case{"null payload", "null", old_payload},
        Case{"new payload", kLunch, kLunch}}) {
    const std::string old_id =
        One("SELECT id FROM journal_entries WHERE lifecycle = 'active' AND category = 'food'");
    intake::ExtractedOperation move =
        Op("food", "move", "2025-03-01", c.payload, Ref(std::nullopt));
    move.DestinationDate = "2025-03-03";
    const JournalReceipt receipt = Commit({move});
    ASSERT_EQ(receipt.EntryIDs.size(), 1u) << c.name;
    const std::string new_id = receipt.EntryIDs[0];
    EXPECT_EQ(receipt.EffectiveDates, (std::vector<std::string>{"2025-03-01", "2025-03-03"}))
        << c.name;
    EXPECT_EQ(One("SELECT lifecycle, superseded_by FROM journal_entries WHERE id = ?", old_id),
              "moved|" + new_id)
        << c.name;
    EXPECT_EQ(One("SELECT occurred_on, lifecycle, payload_json FROM journal_entries WHERE id = ?",
                  new_id),
              "2025-03-03|active|" + c.expected)
        << c.name;
    // Move it back for the next case.
    intake::ExtractedOperation back = Op("food", "move", "2025-03-03", "", Ref(std::nullopt));
    back.DestinationDate = "2025-03-01";
    Commit({back});
  }
}

TEST_F(CommitDraftTest, TargetResolution) {
  const std::string eggs_breakfast =
      Commit({Op("food", "add", "2025-03-01", kBreakfast)}).EntryIDs[0];
  Commit({Op("food", "add", "2025-03-01", kLunch)});

  // One breakfast without coffee is still the breakfast the patient means.
  const JournalReceipt fixed = Commit({Op(
      "food", "correct", "2025-03-01", R"({"notes":"with coffee"})", Ref("breakfast", "coffee"))});
  EXPECT_EQ(
      One("SELECT lifecycle, superseded_by FROM journal_entries WHERE id = ?", eggs_breakfast),
      "superseded|" + fixed.EntryIDs[0]);
  EXPECT_EQ(
      Payload(fixed.EntryIDs[0]),
      R"({"items":[{"amount":"2","name":"eggs"},{"amount":"1","name":"toast"}],"meal_type":"breakfast","notes":"with coffee","water_ml":null})");

  // A second breakfast holding eggs makes "eggs at breakfast" ambiguous.
  Commit({Op("food", "add", "2025-03-01", kBreakfast)});
  struct Case {
    const char* name;
    std::string day;
    std::optional<intake::TargetReference> ref;
    std::string error;
  };
  for (const Case& c : {
           Case{"two candidates", "2025-03-01", Ref("breakfast", "eggs"), "found 2"},
           Case{"item-less reference, three entries", "2025-03-01", Ref(std::nullopt), "found 3"},
           Case{"no reference at all", "2025-03-01", std::nullopt, "found 3"},
           Case{"no entries that day", "2025-03-05", Ref("breakfast"), "found 0"},
       }) {
    const std::string tx = Draft({Op("food", "replace", c.day, kLunch, c.ref)});
    const auto before = Snapshot();
    auto receipt = store_->CommitDraft(ctx_, tx, Tick());
    ASSERT_FALSE(receipt) << c.name;
    EXPECT_EQ(receipt.error().message(),
              "resolve operation 0 target: expected one active target, " + c.error)
        << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name;
  }

  // An item-less reference on a day with one entry of the category.
  const std::string walk = Commit({Op("activity", "add", "2025-03-01", kSteps)}).EntryIDs[0];
  intake::ExtractedOperation replace = Op("activity", "replace", "2025-03-01",
                                          R"({"type":"run","duration_min":20})", Ref(std::nullopt));
  replace.TargetReference->Category = "activity";
  const JournalReceipt replaced = Commit({replace});
  EXPECT_EQ(One("SELECT lifecycle, superseded_by FROM journal_entries WHERE id = ?", walk),
            "superseded|" + replaced.EntryIDs[0]);
}

TEST_F(CommitDraftTest, LaterOperationsSeeEarlierOnes) {
  // The correct finds the entry the add of the same draft created.
  const JournalReceipt receipt =
      Commit({Op("food", "add", "2025-03-04", kBreakfast),
              Op("food", "correct", "2025-03-04", R"({"items":[{"name":"Eggs","amount":"3"}]})",
                 Ref(std::nullopt, "eggs"))});
  ASSERT_EQ(receipt.EntryIDs.size(), 2u);
  EXPECT_EQ(
      One("SELECT lifecycle, superseded_by FROM journal_entries WHERE id = ?", receipt.EntryIDs[0]),
      "superseded|" + receipt.EntryIDs[1]);
  EXPECT_EQ(
      Payload(receipt.EntryIDs[1]),
      R"({"items":[{"amount":"3","name":"Eggs"},{"amount":"1","name":"toast"}],"meal_type":"breakfast","notes":null,"water_ml":null})");
  EXPECT_EQ(One("SELECT payload_json FROM journal_operations WHERE id = "
                "(SELECT operation_id FROM journal_entries WHERE id = ?)",
                receipt.EntryIDs[1]),
            Payload(receipt.EntryIDs[1]));
  EXPECT_EQ(receipt.EffectiveDates, std::vector<std::string>{"2025-03-04"});
}

TEST_F(CommitDraftTest, AddWithdrawnInTheSameDraftCommits) {
  // "Soup for lunch, no wait, I did not eat it": the cancel aims at the add
  // before it, and the receipt names that entry once.
  const JournalReceipt receipt =
      Commit({Op("food", "add", "2025-03-04", kLunch),
              Op("food", "cancel", "2025-03-04", kLunch, Ref("lunch", "soup"))});
  EXPECT_EQ(receipt.OperationCount, 2);
  ASSERT_EQ(receipt.EntryIDs.size(), 1u);
  EXPECT_EQ(One("SELECT lifecycle FROM journal_entries WHERE id = ?", receipt.EntryIDs[0]),
            "cancelled");
  EXPECT_EQ(One("SELECT count(*) FROM journal_receipt_entries"), "1");
  auto effective = store_->EffectiveRange(ctx_, {"food"}, "2025-03-04", "2025-03-04");
  ASSERT_TRUE(effective) << effective.error().message();
  EXPECT_TRUE(effective->empty());
}

TEST_F(CommitDraftTest, FailuresWriteNothing) {
  Commit({Op("food", "add", "2025-03-01", kBreakfast)});
  intake::ExtractedOperation no_destination =
      Op("food", "move", "2025-03-01", "", Ref("breakfast"));
  no_destination.DestinationDate = "2025-3-02";
  intake::ExtractedOperation impossible_destination =
      Op("food", "move", "2025-03-01", "", Ref("breakfast"));
  impossible_destination.DestinationDate = "2025-02-30";
  struct Case {
    const char* name;
    std::vector<intake::ExtractedOperation> operations;
    bool relevant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not relevant",
       {Op("food", "add", "2025-03-01", kLunch)},
       false,
       "journal transaction requires clarification"},
      {"no operations", {}, true, "journal transaction requires clarification"},
      {"no resolved date",
       {Op("food", "add", "2025-03-01", kLunch), Op("food", "add", std::nullopt, kLunch)},
       true,
       "operation 1 has no resolved event date"},
      {"malformed resolved date",
       {Op("food", "add", "2025-03-01 ", kLunch)},
       true,
       "operation 0 has no resolved event date"},
      {"correction not an object",
       {Op("food", "correct", "2025-03-01", "[1]", Ref("breakfast"))},
       true,
       "merge operation 0 correction: payload is not a JSON object"},
      {"merged correction invalid",
       {Op("food", "correct", "2025-03-01", R"({"meal_type":"brunch"})", Ref("breakfast"))},
       true,
       "validate operation 0 merged correction: "},
      {"move without destination", {no_destination}, true, "move destination date is missing"},
      {"resolved date that is no calendar day",
       {Op("food", "add", "2025-02-29", kLunch)},
       true,
       "operation 0 has no resolved event date"},
      {"move to a day that is no calendar day",
       {impossible_destination},
       true,
       "move destination date is missing"},
      {"unknown action",
       {Op("food", "delete", "2025-03-01", kLunch, Ref("breakfast"))},
       true,
       "CHECK constraint failed"},
      {"cancel of nothing undoes the add",
       {Op("food", "add", "2025-03-01", kLunch),
        Op("food", "cancel", "2025-03-01", "", Ref("dinner"))},
       true,
       "resolve operation 1 target: expected one active target, found 0"},
      {"second cancel of the same entry",
       {Op("food", "cancel", "2025-03-01", "", Ref("breakfast")),
        Op("food", "cancel", "2025-03-01", "", Ref("breakfast"))},
       true,
       "resolve operation 1 target: expected one active target, found 0"},
  };
  for (const Case& c : cases) {
    const std::string tx = Draft(c.operations, c.relevant);
    const auto before = Snapshot();
    auto receipt = store_->CommitDraft(ctx_, tx, Tick());
    ASSERT_FALSE(receipt) << c.name;
    EXPECT_NE(receipt.error().message().find(c.error), std::string::npos)
        << c.name << ": " << receipt.error().message();
    EXPECT_EQ(Snapshot(), before) << c.name;
  }
}

TEST_F(CommitDraftTest, OnlyUndecidedDraftsCommit) {
  auto missing = store_->CommitDraft(ctx_, "tx-none", Tick());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("load pending journal transaction: ", 0), 0u)
      << missing.error().message();

  for (const char* state : {"parsing", "failed", "cancelled"}) {
    const std::string tx = Draft({Op("food", "add", "2025-03-01", kLunch)});
    SetState(tx, state);
    const auto before = Snapshot();
    auto receipt = store_->CommitDraft(ctx_, tx, Tick());
    ASSERT_FALSE(receipt) << state;
    EXPECT_EQ(receipt.error().message(), "journal transaction " + tx + " is not committable");
    EXPECT_EQ(Snapshot(), before);
  }

  const std::string asked = Draft({Op("food", "add", "2025-03-01", kLunch)});
  SetState(asked, "needs_clarification");
  EXPECT_TRUE(store_->CommitDraft(ctx_, asked, Tick()));
}

// Saving and committing at once leaves the same trail as SaveDraft then
// CommitDraft (or FailDraft), and never a pending draft.
TEST_F(CommitDraftTest, SaveAndCommitDraftLeavesNothingPending) {
  ASSERT_TRUE(store_->SaveRawIntake(
      ctx_, RawIntake{"intake-1", now_, "chat", "ru", "message", std::string(64, 'a')}));
  auto extraction = [](std::vector<intake::ExtractedOperation> operations) {
    intake::OperationExtraction e;
    e.Language = "ru";
    e.Relevant = true;
    e.Operations = std::move(operations);
    e.Summary = "summary";
    return e;
  };

  auto receipt = store_->SaveAndCommitDraft(
      ctx_, "tx-ok", "intake-1", extraction({Op("food", "add", "2025-03-01", kLunch)}), Tick());
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_EQ(receipt->TransactionID, "tx-ok");
  EXPECT_EQ(One("SELECT state, receipt_id FROM journal_transactions WHERE id = 'tx-ok'"),
            "committed|" + receipt->ID);
  EXPECT_EQ(Rows("SELECT event_type FROM journal_events WHERE transaction_id = 'tx-ok' "
                 "ORDER BY id"),
            (std::vector<std::string>{"draft_created", "committed"}));
  EXPECT_EQ(Payload(receipt->EntryIDs.at(0)), kLunch);

  // A cancel with nothing to cancel: the add before it is not kept either.
  auto failed =
      store_->SaveAndCommitDraft(ctx_, "tx-bad", "intake-1",
                                 extraction({Op("food", "add", "2025-03-02", kLunch),
                                             Op("food", "cancel", "2025-03-03", "", Ref("lunch"))}),
                                 Tick());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "resolve operation 1 target: expected one active target, found 0");
  EXPECT_EQ(One("SELECT state FROM journal_transactions WHERE id = 'tx-bad'"), "failed");
  EXPECT_EQ(
      Rows("SELECT event_type, detail_json FROM journal_events "
           "WHERE transaction_id = 'tx-bad' ORDER BY id"),
      (std::vector<std::string>{
          "draft_created|{}",
          R"(failed|{"error":"resolve operation 1 target: expected one active target, found 0"})"}));
  EXPECT_EQ(One("SELECT count(*) FROM journal_drafts"), "0");
  EXPECT_EQ(One("SELECT count(*) FROM journal_entries"), "1");
  auto pending = store_->PendingDraftRecords(ctx_);
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_TRUE(pending->empty());
}

}  // namespace
}  // namespace corvane::journal::ledger
