/*
 * Tests how a drafted journal transaction is revised, cancelled, failed, listed and read back
 * through the transaction store, checking both the returned values and the rows left in the
 * drafts, transactions and events tables. DraftTest adds small SQL helpers over the ledger
 * fixture, plus a Revision builder that keeps the one lunch operation fixed and varies only the
 * summary and ambiguities. Each test drives the store API first and then inspects storage, so a
 * state rule that exists only in memory would not pass.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

// One food payload, kept as raw JSON text; ReplaceDraftFollowsAmbiguities checks that it comes
// back byte for byte, so reformatting it in storage would fail that test.
const char* const kLunch =
    R"({"items":[{"amount":"1","name":"soup"}],"meal_type":"lunch","notes":null,"water_ml":null})";

class DraftTest : public LedgerTest {
 protected:
  // Reads the transaction's state column; One returns the single row's columns joined by "|".
  std::string State(const std::string& tx) {
    return One("SELECT state FROM journal_transactions WHERE id = ?", tx);
  }
  // Each event comes back as "type|time|detail", ordered by row id, so the result follows
  // insertion order rather than event time.
  std::vector<std::string> Events(const std::string& tx) {
    return Rows(
        "SELECT event_type, event_at, detail_json FROM journal_events "
        "WHERE transaction_id = ? ORDER BY id",
        tx);
  }
  // True only when exactly one drafts row exists for tx; cancelling and failing are expected to
  // delete it.
  bool HasDraftRow(const std::string& tx) {
    return One("SELECT count(*) FROM journal_drafts WHERE transaction_id = ?", tx) == "1";
  }

  // Only summary and ambiguities change between revisions. nullopt, an empty list and a filled
  // list are distinct inputs that the store treats differently.
  static intake::OperationExtraction Revision(
      const std::string& summary, std::optional<std::vector<intake::Ambiguity>> ambiguities) {
    intake::OperationExtraction extraction;
    extraction.Language = "ru";
    extraction.Relevant = true;
    extraction.Operations = {Op("food", "add", "2025-03-01", kLunch)};
    extraction.Summary = summary;
    extraction.Ambiguities = std::move(ambiguities);
    return extraction;
  }
};

TEST_F(DraftTest, ReplaceDraftFollowsAmbiguities) {
  const std::string tx = Draft({});
  const Time first = Tick();
  ASSERT_TRUE(store_->ReplaceDraft(
      ctx_, tx, Revision("unclear", std::vector<intake::Ambiguity>{{"portion", "How much?"}}),
      first));
  // A non-empty ambiguity list moves the transaction to needs_clarification, and the drafts row
  // stores the list as JSON along with the revision time.
  EXPECT_EQ(State(tx), "needs_clarification");
  EXPECT_EQ(One("SELECT summary, ambiguities_json, updated_at FROM journal_drafts "
                "WHERE transaction_id = ?",
                tx),
            R"(unclear|[{"code":"portion","question":"How much?"}]|)" + StoredTime(first));

  const Time second = Tick();
  ASSERT_TRUE(
      store_->ReplaceDraft(ctx_, tx, Revision("clear", std::vector<intake::Ambiguity>{}), second));
  // An empty list, not just a missing one, brings the state back to pending; updated_at on the
  // transaction follows the latest revision.
  EXPECT_EQ(State(tx), "pending");
  EXPECT_EQ(One("SELECT ambiguities_json FROM journal_drafts WHERE transaction_id = ?", tx), "[]");
  EXPECT_EQ(One("SELECT updated_at FROM journal_transactions WHERE id = ?", tx),
            StoredTime(second));

  auto draft = store_->Draft(ctx_, tx);
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->TransactionID, tx);
  EXPECT_EQ(draft->Extraction.Summary, "clear");
  ASSERT_EQ(draft->Extraction.Operations.size(), 1u);
  EXPECT_EQ(draft->Extraction.Operations[0].Payload.text, kLunch);
  EXPECT_EQ(draft->UpdatedAt.UnixNanos(), second.UnixNanos());
  // CreatedAt is kept from the original draft, which was made before the first revision, so it
  // stays strictly earlier.
  EXPECT_LT(draft->CreatedAt.UnixNanos(), first.UnixNanos());

  const std::vector<std::string> events = Events(tx);
  // The first event belongs to the draft's creation; each revision then appends a draft_revised
  // event with an empty detail object.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "draft_revised|" + StoredTime(first) + "|{}");
  EXPECT_EQ(events[2], "draft_revised|" + StoredTime(second) + "|{}");
}

TEST_F(DraftTest, ReplaceDraftNeedsADraft) {
  const std::string committed = Commit({Op("food", "add", "2025-03-01", kLunch)}).TransactionID;
  const std::vector<std::string> before = Snapshot();
  // An unknown id and a committed transaction fail with the same message, and Snapshot confirms
  // that neither call wrote anything.
  for (const std::string& tx : {std::string("unknown"), committed}) {
    Status replaced = store_->ReplaceDraft(ctx_, tx, Revision("x", std::nullopt), Tick());
    ASSERT_FALSE(replaced) << tx;
    EXPECT_EQ(replaced.error().message(), "journal draft not found");
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DraftTest, CancelDraftOnlyWhileUndecided) {
  const std::string pending = Draft({});
  const std::string unclear = Draft({});
  SetState(unclear, "needs_clarification");
  // Both undecided states can be cancelled; cancelling deletes the draft row and logs a cancelled
  // event at the given time.
  for (const std::string& tx : {pending, unclear}) {
    const Time at = Tick();
    ASSERT_TRUE(store_->CancelDraft(ctx_, tx, at)) << tx;
    EXPECT_EQ(State(tx), "cancelled");
    EXPECT_FALSE(HasDraftRow(tx));
    EXPECT_EQ(Events(tx).back(), "cancelled|" + StoredTime(at) + "|{}");
  }

  const std::string committed = Commit({Op("food", "add", "2025-03-01", kLunch)}).TransactionID;
  const std::vector<std::string> before = Snapshot();
  // pending was cancelled above, so this covers a second cancel alongside committed and unknown
  // ids, all rejected with one message.
  for (const std::string& tx : {pending, committed, std::string("unknown")}) {
    Status cancelled = store_->CancelDraft(ctx_, tx, Tick());
    ASSERT_FALSE(cancelled) << tx;
    EXPECT_EQ(cancelled.error().message(), "journal draft is not cancellable");
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DraftTest, FailDraftAlwaysLogsTheCause) {
  const std::string pending = Draft({});
  const Time at = Tick();
  // The error text contains quotes, and the event detail must hold them JSON-escaped inside
  // {"error": ...}.
  ASSERT_TRUE(store_->FailDraft(ctx_, pending, Error("model said \"no\""), at));
  EXPECT_EQ(State(pending), "failed");
  EXPECT_FALSE(HasDraftRow(pending));
  EXPECT_EQ(Events(pending).back(),
            "failed|" + StoredTime(at) + R"(|{"error":"model said \"no\""})");

  const std::string committed = Commit({Op("food", "add", "2025-03-01", kLunch)}).TransactionID;
  const std::string updated =
      One("SELECT updated_at FROM journal_transactions WHERE id = ?", committed);
  // Failing a committed transaction still succeeds and logs a failed event, but it leaves the
  // state and updated_at untouched.
  ASSERT_TRUE(store_->FailDraft(ctx_, committed, Error("late"), Tick()));
  EXPECT_EQ(State(committed), "committed");
  EXPECT_EQ(One("SELECT updated_at FROM journal_transactions WHERE id = ?", committed), updated);
  EXPECT_EQ(Events(committed).back().substr(0, 7), "failed|");
}

TEST_F(DraftTest, PendingDraftRecordsOldestFirst) {
  // Saved out of time order, so insertion order cannot pass for age.
  RawIntake intake{"intake", now_, "chat", "ru", "text", std::string(64, 'a')};
  // Both records point at one saved intake. "newer" is saved first at now_ and "older" second, an
  // hour earlier.
  ASSERT_TRUE(store_->SaveRawIntake(ctx_, intake));
  const Time older = now_.Add(std::chrono::hours(-1));
  ASSERT_TRUE(store_->SaveDraft(ctx_, "newer", "intake", Revision("newer", std::nullopt), now_));
  ASSERT_TRUE(store_->SaveDraft(ctx_, "older", "intake", Revision("older", std::nullopt), older));
  Tick();
  const std::string unclear = Draft({});
  SetState(unclear, "needs_clarification");

  // A cancelled draft, a failed draft and a committed transaction are all added, so the listing
  // must exclude each of them.
  ASSERT_TRUE(store_->CancelDraft(ctx_, Draft({}), Tick()));
  ASSERT_TRUE(store_->FailDraft(ctx_, Draft({}), Error("x"), Tick()));
  Commit({Op("food", "add", "2025-03-01", kLunch)});

  auto drafts = store_->PendingDraftRecords(ctx_);
  ASSERT_TRUE(drafts) << drafts.error().message();
  std::vector<std::string> ids;
  for (const DraftRecord& draft : *drafts) ids.push_back(draft.TransactionID);
  // Ordered by created_at, older before newer, with the needs_clarification draft made afterwards
  // last; it shows that clarification drafts are still listed.
  EXPECT_EQ(ids, (std::vector<std::string>{"older", "newer", unclear}));
  EXPECT_EQ(drafts->at(0).Extraction.Summary, "older");
  EXPECT_EQ(drafts->at(0).CreatedAt.UnixNanos(), older.UnixNanos());
}

TEST_F(DraftTest, UnreadableDrafts) {
  auto missing = store_->Draft(ctx_, "unknown");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNoRows));

  const std::string tx = Draft({});
  {
    // Scoped so the lease is released before the store reads the draft again.
    sql::Lease lease = store_->DB()->Acquire();
    ASSERT_TRUE(lease.Execute(
        "UPDATE journal_drafts SET extraction_json = '{\"bogus\":1}' WHERE transaction_id = ?",
        tx));
  }
  auto draft = store_->Draft(ctx_, tx);
  ASSERT_FALSE(draft);
  // Decoding is strict: an unknown field fails the read instead of being ignored.
  EXPECT_EQ(draft.error().message(), R"(json: unknown field "bogus")");
  auto drafts = store_->PendingDraftRecords(ctx_);
  ASSERT_FALSE(drafts);
  // One bad row fails the whole pending listing with the same decode error, rather than being
  // skipped.
  EXPECT_EQ(drafts.error().message(), draft.error().message());
}

}  // namespace
}  // namespace corvane::journal::ledger
