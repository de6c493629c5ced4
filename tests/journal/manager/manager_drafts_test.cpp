/*
 * Checks the manager's draft workflow over the ledger fixture's store: finalizing pending drafts,
 * revising a draft through an operation extractor, confirming or cancelling a draft once, listing
 * pending drafts, and the older token-based confirmation of lab results. ScriptedExtractor
 * replaces the model. It answers from queues and records every operation-extraction call, so tests
 * can check both the prompt the manager builds and how the manager uses the answer. The manager
 * reads its clock from manager_now_, which is on a different day from the fixture's now_, so a
 * test can tell which clock dated an operation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/manager/manager.h"
#include "support/temp_dir.h"

namespace corvane::journal::manager {
namespace {

using ::corvane::testing::ReadTextFile;

// Answers from queues and remembers what it was asked.
class ScriptedExtractor : public intake::Extractor, public intake::OperationExtractor {
 public:
  // One recorded ExtractOperations call: the text sent, the reference time and the effective
  // context passed with it.
  struct Call {
    std::string text;
    Time reference;
    std::string context;
  };

  // This serves the older single-extraction path; an empty queue returns an error instead of
  // blocking, so an unscripted call fails visibly.
  Result<journal::files::Extraction> Extract(const Context&, std::string_view) override {
    if (extractions.empty()) return Error("no scripted extraction");
    journal::files::Extraction next = extractions.front();
    extractions.pop_front();
    return next;
  }

  Result<intake::OperationExtraction> ExtractOperations(
      const Context&, std::string_view raw_text, const Time& reference,
      std::string_view effectiveContext) override {
    // The call is recorded before the queue is checked, so a call that finds no answer still
    // counts.
    calls.push_back({std::string(raw_text), reference, std::string(effectiveContext)});
    if (answers.empty()) return Error("no scripted answer");
    // Queued answers may be errors, which lets a test place a model failure at a chosen point in
    // the sequence.
    Result<intake::OperationExtraction> next = answers.front();
    answers.pop_front();
    return next;
  }

  std::deque<journal::files::Extraction> extractions;
  std::deque<Result<intake::OperationExtraction>> answers;
  std::vector<Call> calls;
};

const char* const kOatmeal =
    R"({"items":[{"amount":"1 bowl","name":"oatmeal"}],"meal_type":"breakfast","notes":null,"water_ml":null})";
const char* const kOatmealAndTea =
    R"({"items":[{"amount":"1 bowl","name":"oatmeal"},{"amount":"1 cup","name":"tea"}],"meal_type":"breakfast","notes":null,"water_ml":null})";
const char* const kOatmealFix = R"({"items":[{"amount":"200 g","name":"Oatmeal"}]})";
// The note the manager adds under "unknown" in an undated operation's payload when it falls back
// to a day.
const char* const kEventDateNote =
    R"({"code":"event_date","question":"Дата события не была указана однозначно; использована дата сообщения."})";

class ManagerDraftsTest : public ledger::LedgerTest {
 protected:
  void SetUp() override {
    ledger::LedgerTest::SetUp();
    // now_ is the fixture's clock; the manager gets its own clock below.
    now_ = Time::Date(2026, 8, 20, 10, 0, 0, 0, Zone::Fixed(3 * 3600));
    extractor_ = std::make_shared<ScriptedExtractor>();
    // The lambda reads manager_now_ at each call; extractor_ implements both extractor interfaces,
    // so one object answers both the revision path and the older path.
    manager_ = std::make_unique<Manager>(extractor_, Borrowed(), nullptr,
                                         Options([this] { return manager_now_; }));
  }

  ManagerOptions Options(NowFn now) {
    ManagerOptions options;
    options.BaseDir = journals_;
    options.Now = std::move(now);
    return options;
  }

  // The fixture owns the store and closes it; a manager only borrows it.
  std::shared_ptr<ledger::TransactionStore> Borrowed() {
    return std::shared_ptr<ledger::TransactionStore>(store_.get(), [](auto*) {});
  }

  // Returns a transaction's state as stored, for example pending, committed, failed, cancelled or
  // needs_clarification.
  std::string State(const std::string& tx) {
    return One("SELECT state FROM journal_transactions WHERE id = ?", tx);
  }

  // The summary and language differ from the draft's, so a test can tell that the revised
  // extraction came from this answer.
  static intake::OperationExtraction Answer(std::vector<intake::ExtractedOperation> operations,
                                            std::vector<intake::Ambiguity> ambiguities = {}) {
    intake::OperationExtraction answer;
    answer.Language = "en";
    answer.Relevant = true;
    answer.Operations = std::move(operations);
    answer.Summary = "revised summary";
    answer.Ambiguities = std::move(ambiguities);
    return answer;
  }

  // The target names the item with surrounding spaces and a capital letter; the merge cases still
  // expect it to match the draft's oatmeal item.
  static intake::ExtractedOperation OatmealFix() {
    return Op("food", "correct", "2026-08-20", kOatmealFix, Ref(std::nullopt, " Oatmeal "));
  }

  std::shared_ptr<ScriptedExtractor> extractor_;
  std::string journals_ = dir_.Sub("journals");
  std::unique_ptr<Manager> manager_;
  // Five days after now_, so an operation dated by the manager's clock gets a different day from
  // one dated by the draft's creation.
  Time manager_now_ = Time::Date(2026, 8, 25, 12, 0, 0, 0, Zone::Fixed(3 * 3600));
};

TEST_F(ManagerDraftsTest, FinalizeDatesUndatedOperationsByTheDraftsCreation) {
  // Both drafts are undated; the second one's creation time is overwritten below.
  const std::string dated_by_creation = Draft({Op("food", "add", std::nullopt, kOatmeal)});
  const std::string without_creation = Draft({Op("food", "add", std::nullopt, kOatmeal)});
  // A creation time that cannot be read falls back to the manager's clock.
  {
    // The lease exists only for this update.
    sql::Lease lease = store_->DB()->Acquire();
    ASSERT_TRUE(
        lease.Execute("UPDATE journal_drafts SET created_at = 'garbled' WHERE transaction_id = ?",
                      without_creation));
  }

  // Each pending draft is committed, and the count is how many committed.
  auto count = manager_->FinalizePendingDrafts(ctx_);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2);

  // The expected payload is kOatmeal with its closing brace removed, then an "unknown" array
  // holding the event-date note, then the brace again.
  const std::string noted = std::string(kOatmeal).erase(std::string(kOatmeal).size() - 1) +
                            R"(,"unknown":[)" + kEventDateNote + "]}";
  const std::string entry_of =
      "SELECT e.occurred_on, e.payload_json, t.state FROM journal_entries "
      "e JOIN journal_operations o ON o.id = e.operation_id JOIN "
      "journal_transactions t ON t.id = o.transaction_id WHERE t.id = ?";
  // The first draft takes its creation day and the second takes manager_now_'s day; both get the
  // same event-date note in their payload.
  EXPECT_EQ(One(entry_of, dated_by_creation), "2026-08-20|" + noted + "|committed");
  EXPECT_EQ(One(entry_of, without_creation), "2026-08-25|" + noted + "|committed");
  // A finalized draft is also written to its category's day file.
  EXPECT_NE(ReadTextFile(journals_ + "/food/2026-08-20.jsonl").find(dated_by_creation),
            std::string::npos);
  // Finalized drafts no longer appear as pending.
  auto left = manager_->PendingTransactionDrafts(ctx_);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(ManagerDraftsTest, FinalizeDatesByThePatientsLocalDay) {
  // 21:30 UTC is already the next day five hours east; the stored creation
  // time is UTC, the patient's day is not.
  const char* old_tz = std::getenv("TZ");
  const std::string saved_tz = old_tz ? old_tz : "";
  // POSIX reads "UTC-5" as five hours east of UTC, and tzset applies the change to the C library's
  // local time.
  setenv("TZ", "UTC-5", 1);
  tzset();
  const std::string tx = Draft({Op("food", "add", std::nullopt, kOatmeal)});
  {
    sql::Lease lease = store_->DB()->Acquire();
    // 21:30 UTC plus five hours is 02:30 local time on the next day, so the entry must be dated
    // the next day.
    ASSERT_TRUE(lease.Execute(
        "UPDATE journal_drafts SET created_at = '2026-08-20T21:30:00Z' WHERE transaction_id = ?",
        tx));
  }
  auto count = manager_->FinalizePendingDrafts(ctx_);
  // TZ is restored before any assertion, because a failing ASSERT returns early and would
  // otherwise leave the zone changed for later tests.
  if (old_tz) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(One("SELECT occurred_on FROM journal_entries"), "2026-08-21");
}

TEST_F(ManagerDraftsTest, FinalizeMarksAFailingCommitAndGoesOn) {
  // Nothing was recorded that day, so the cancel has no target.
  const std::string failing = Draft({Op("food", "cancel", "2026-08-20", "", Ref("lunch"))});
  Tick();
  const std::string good = Draft({Op("food", "add", "2026-08-20", kOatmeal)});

  // Only the good draft counts; the failing one does not stop the pass.
  auto count = manager_->FinalizePendingDrafts(ctx_);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 1);
  // The failing draft is marked failed rather than left pending, which is why the next pass finds
  // nothing to commit.
  EXPECT_EQ(State(failing), "failed");
  EXPECT_EQ(State(good), "committed");

  // With nothing left, and without a store at all, there is nothing to do.
  count = manager_->FinalizePendingDrafts(ctx_);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
  // A manager with no extractor, store or projector and with default options.
  Manager bare(nullptr, nullptr, nullptr, {});
  // Without a store, finalizing returns zero rather than the error that revision and confirmation
  // return.
  count = bare.FinalizePendingDrafts(ctx_);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
}

TEST_F(ManagerDraftsTest, RevisionMergesIntoTheOnePendingAddOrReplacesTheDraft) {
  // The draft's breakfast fields kept, with the correction's item (200 g, capital O) in place of
  // the old oatmeal item.
  const std::string merged_payload =
      R"({"items":[{"amount":"200 g","name":"Oatmeal"}],"meal_type":"breakfast","notes":null,"water_ml":null})";
  const std::vector<intake::Ambiguity> question = {{"meal_type", "Это был завтрак?"}};
  struct Case {
    const char* name;
    std::vector<intake::ExtractedOperation> draft;
    intake::OperationExtraction answer;
    bool kept;  // the draft's own operations survive
    std::string state;
  };
  // A merge happens only when the answer is a single correct aimed at a draft with a single add; a
  // second add or an extra operation makes the answer replace the draft, and a question moves the
  // draft to needs_clarification.
  const Case cases[] = {
      {"one matching add",
       {Op("food", "add", "2026-08-20", kOatmeal)},
       Answer({OatmealFix()}),
       true,
       "pending"},
      {"two matching adds",
       {Op("food", "add", "2026-08-20", kOatmeal), Op("food", "add", "2026-08-20", kOatmealAndTea)},
       Answer({OatmealFix()}),
       false,
       "pending"},
      {"a correction and an add",
       {Op("food", "add", "2026-08-20", kOatmeal)},
       Answer({OatmealFix(), Op("food", "add", "2026-08-20", kOatmeal)}),
       false,
       "pending"},
      {"merged with an open question",
       {Op("food", "add", "2026-08-20", kOatmeal)},
       Answer({OatmealFix()}, question),
       true,
       "needs_clarification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tx = Draft(c.draft);
    // The draft as stored before revision supplies the prompt's previous operations.
    auto before = store_->Draft(ctx_, tx);
    ASSERT_TRUE(before);
    // The calls are cleared and one answer is queued for each case, so each case sees exactly its
    // own call.
    extractor_->calls.clear();
    extractor_->answers.push_back(c.answer);

    auto revised = manager_->ReviseTransaction(ctx_, tx, "it was 200 g of oatmeal", "voice");
    ASSERT_TRUE(revised) << revised.error().message();

    ASSERT_EQ(extractor_->calls.size(), 1u);
    // The prompt contains the previous extraction's JSON, then the patient's words, then fixed
    // instructions to return a complete revision that keeps unchanged operations.
    EXPECT_EQ(extractor_->calls[0].text,
              "Previous proposed journal operations:\n" +
                  json::Encode(before->Extraction.ToJson()) +
                  "\nPatient correction:\nit was 200 g of oatmeal\nReturn the complete revised "
                  "extraction. Preserve every unchanged operation from the previous proposal. If "
                  "the patient corrects an item that is still only in this pending draft, revise "
                  "the pending add operation; do not target a nonexistent confirmed entry.");
    // The reference time is the manager's clock, not the draft's creation time.
    EXPECT_EQ(extractor_->calls[0].reference, manager_now_);
    // A revision sends no effective context.
    EXPECT_EQ(extractor_->calls[0].context, "");

    const intake::OperationExtraction& got = revised->Extraction;
    EXPECT_EQ(revised->TransactionID, tx);
    EXPECT_EQ(got.Summary, "revised summary");
    EXPECT_EQ(got.Language, "en");
    EXPECT_EQ(got.Ambiguities, c.answer.Ambiguities);
    // When merged, the draft's add keeps its action and takes the corrected item, and the number
    // of operations stays the same.
    if (c.kept) {
      ASSERT_EQ(got.Operations.size(), c.draft.size());
      EXPECT_EQ(got.Operations[0].Action, "add");
      EXPECT_EQ(got.Operations[0].Payload.text, merged_payload);
    } else {
      ASSERT_EQ(got.Operations.size(), c.answer.Operations.size());
      for (size_t i = 0; i < got.Operations.size(); ++i) {
        EXPECT_EQ(json::Encode(got.Operations[i].ToJson()),
                  json::Encode(c.answer.Operations[i].ToJson()));
      }
    }
    EXPECT_EQ(State(tx), c.state);
  }
}

TEST_F(ManagerDraftsTest, RevisionFailures) {
  const std::string tx = Draft({Op("food", "add", "2026-08-20", kOatmeal)});
  // Every failure below must leave the stored rows as they are now.
  const std::vector<std::string> before = Snapshot();

  // A missing store and a missing extractor each fail with their own message.
  Manager without_store(extractor_, nullptr, nullptr, {});
  auto revised = without_store.ReviseTransaction(ctx_, tx, "fix", "");
  ASSERT_FALSE(revised);
  EXPECT_EQ(revised.error().message(), "transaction journal is unavailable");

  Manager without_extractor(nullptr, Borrowed(), nullptr, {});
  revised = without_extractor.ReviseTransaction(ctx_, tx, "fix", "");
  ASSERT_FALSE(revised);
  EXPECT_EQ(revised.error().message(), "operation extractor is unavailable");

  // An unknown transaction fails with the no-rows kind before the extractor is called.
  revised = manager_->ReviseTransaction(ctx_, "tx-unknown", "fix", "");
  ASSERT_FALSE(revised);
  EXPECT_TRUE(revised.error().Is(ErrorKind::kNoRows));
  EXPECT_TRUE(extractor_->calls.empty());

  // The model's failure comes back as it is, once, and the draft stays.
  extractor_->answers.push_back(Error("journal operation extraction failed"));
  extractor_->answers.push_back(Answer({OatmealFix()}));
  revised = manager_->ReviseTransaction(ctx_, tx, "fix", "");
  ASSERT_FALSE(revised);
  EXPECT_EQ(revised.error().message(), "journal operation extraction failed");
  EXPECT_EQ(extractor_->calls.size(), 1u);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ManagerDraftsTest, ConfirmCommitsOnceAndRefusesTheSecondConfirmation) {
  const std::string tx = Draft({Op("food", "add", "2026-08-20", kOatmeal)});
  // true confirms the draft and false cancels it.
  auto first = manager_->ConfirmTransaction(ctx_, tx, true);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->Saved);
  EXPECT_EQ(first->Receipt.TransactionID, tx);
  // The receipt lists each day the commit touched.
  EXPECT_EQ(first->Receipt.EffectiveDates, std::vector<std::string>{"2026-08-20"});
  EXPECT_EQ(State(tx), "committed");
  const std::string day_file = journals_ + "/food/2026-08-20.jsonl";
  const std::string lines = ReadTextFile(day_file);
  // The receipt id appears in the day-file line written for the commit.
  EXPECT_NE(lines.find(first->Receipt.ID), std::string::npos);
  const std::vector<std::string> before = Snapshot();

  // A decided draft is refused, and nothing is written: no event, no
  // second projection line.
  auto second = manager_->ConfirmTransaction(ctx_, tx, true);
  // The refusal is decided by state alone, so neither the stored rows nor the day file change.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "journal transaction is already committed");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(ReadTextFile(day_file), lines);

  // A decided draft can no longer be cancelled.
  auto cancel = manager_->ConfirmTransaction(ctx_, tx, false);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().message(), "journal draft is not cancellable");
  // Nor confirmed once cancelled.
  const std::string declined = Draft({Op("food", "add", "2026-08-21", kOatmeal)});
  ASSERT_TRUE(manager_->ConfirmTransaction(ctx_, declined, false));
  auto late = manager_->ConfirmTransaction(ctx_, declined, true);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "journal transaction is already cancelled");
}

// The cancel has no target that day, so the commit fails; unlike finalizing, which marks such a
// draft failed, confirmation leaves it pending with no rows changed.
TEST_F(ManagerDraftsTest, FailedConfirmationLeavesTheDraftAsItWas) {
  const std::string tx = Draft({Op("food", "cancel", "2026-08-20", "", Ref("lunch"))});
  const std::vector<std::string> before = Snapshot();
  auto confirmed = manager_->ConfirmTransaction(ctx_, tx, true);
  ASSERT_FALSE(confirmed);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(State(tx), "pending");
}

// Cancelling returns Saved false with an empty receipt; a repeated cancel or a later confirm is
// refused, and no entry is ever written.
TEST_F(ManagerDraftsTest, CancelGivesAnEmptyReceiptOnce) {
  const std::string tx = Draft({Op("food", "add", "2026-08-20", kOatmeal)});
  auto cancelled = manager_->ConfirmTransaction(ctx_, tx, false);
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_FALSE(cancelled->Saved);
  EXPECT_TRUE(cancelled->Receipt.ID.empty());
  EXPECT_TRUE(cancelled->Receipt.EntryIDs.empty());
  EXPECT_EQ(State(tx), "cancelled");

  auto again = manager_->ConfirmTransaction(ctx_, tx, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "journal draft is not cancellable");
  EXPECT_FALSE(manager_->ConfirmTransaction(ctx_, tx, true));
  EXPECT_EQ(One("SELECT count(*) FROM journal_entries"), "0");
}

// Only undecided drafts are listed, both dated and undated, oldest first; the cancelled one is
// left out.
TEST_F(ManagerDraftsTest, ListsPendingDraftsOldestFirst) {
  const std::string first = Draft({Op("food", "add", "2026-08-20", kOatmeal)});
  Tick();
  const std::string second = Draft({Op("food", "add", std::nullopt, kOatmeal)});
  Tick();
  const std::string decided = Draft({Op("food", "add", "2026-08-20", kOatmeal)});
  ASSERT_TRUE(manager_->ConfirmTransaction(ctx_, decided, false));

  auto drafts = manager_->PendingTransactionDrafts(ctx_);
  ASSERT_TRUE(drafts) << drafts.error().message();
  ASSERT_EQ(drafts->size(), 2u);
  EXPECT_EQ((*drafts)[0].TransactionID, first);
  EXPECT_EQ((*drafts)[1].TransactionID, second);

  // Without a store, confirming, cancelling and listing all fail with the same message.
  Manager without_store(extractor_, nullptr, nullptr, {});
  for (bool approved : {true, false}) {
    auto confirmed = without_store.ConfirmTransaction(ctx_, first, approved);
    ASSERT_FALSE(confirmed);
    EXPECT_EQ(confirmed.error().message(), "transaction journal is unavailable");
  }
  auto listed = without_store.PendingTransactionDrafts(ctx_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "transaction journal is unavailable");
}

TEST_F(ManagerDraftsTest, OlderPathLabResultsAreConfirmedOnce) {
  // A manager without a store uses a fixed morning clock, so a kept lab result lands in that local
  // day's file.
  manager_ = std::make_unique<Manager>(
      extractor_, nullptr, nullptr,
      Options([] { return Time::Date(2026, 8, 20, 9, 30, 0, 0, Zone::Fixed(3 * 3600)); }));
  const journal::files::Extraction lab{
      "ru",
      "lab_results",
      {R"({"test_name":"ferritin","value":12,"unit":"ng/ml","reference_range":null,"flag":"low"})"}};
  // The same lab result is queued twice: one copy is kept and the other declined.
  extractor_->extractions = {lab, lab};
  auto kept = manager_->Process(ctx_, "ферритин 12", "user_text");
  auto declined = manager_->Process(ctx_, "ферритин 12", "user_text");
  ASSERT_TRUE(kept && declined);
  ASSERT_FALSE(kept->PendingToken.empty());
  const std::string day_file = journals_ + "/lab_results/2026-08-20.jsonl";

  // An unknown token gets the same not-found error that a used token gets below.
  auto unknown = manager_->Confirm("no-such-token", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "pending lab result not found");

  // Declining writes nothing to the day file.
  auto no = manager_->Confirm(declined->PendingToken, false);
  ASSERT_TRUE(no);
  EXPECT_FALSE(no->Saved);
  EXPECT_EQ(ReadTextFile(day_file), "");

  auto yes = manager_->Confirm(kept->PendingToken, true);
  ASSERT_TRUE(yes) << yes.error().message();
  EXPECT_TRUE(yes->Saved);
  // The confirmed entry keeps the id it was given when Process held it.
  EXPECT_EQ(yes->Entry.EntryID, kept->Entry.EntryID);
  EXPECT_EQ(ReadTextFile(day_file), json::Encode(yes->Entry.ToJson()) + "\n");

  // Each token is consumed by its first use, whether that use confirmed or declined.
  for (const std::string& token : {kept->PendingToken, declined->PendingToken}) {
    auto again = manager_->Confirm(token, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "pending lab result not found");
  }
}

}  // namespace
}  // namespace corvane::journal::manager
