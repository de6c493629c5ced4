#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

const char* const kSnack =
    R"({"items":[{"amount":"1","name":"apple"}],"meal_type":"snack","notes":null,"water_ml":null})";

class LedgerConcurrencyTest : public LedgerTest {};

// Writers commit two-entry drafts while readers scan the effective view: a
// reader must always see both entries of a commit or neither, and nobody may
// fail with a busy database.
TEST_F(LedgerConcurrencyTest, ReadersNeverSeePartialCommits) {
  constexpr int kWriters = 3;
  constexpr int kCommitsEach = 25;
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> failures{0};
  std::atomic<int> partial{0};
  std::atomic<int> scans{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kCommitsEach; ++i) {
        const std::string id = std::to_string(w) + "-" + std::to_string(i);
        RawIntake intake{"intake-" + id, now_, "chat", "en", "two snacks", std::string(64, 'b')};
        intake::OperationExtraction extraction;
        extraction.Relevant = true;
        extraction.Operations = {Op("food", "add", "2025-03-01", kSnack),
                                 Op("food", "add", "2025-03-02", kSnack)};
        Status saved = store_->SaveRawIntake(ctx_, intake);
        if (saved) saved = store_->SaveDraft(ctx_, "tx-" + id, intake.ID, extraction, now_);
        auto receipt = saved ? store_->CommitDraft(ctx_, "tx-" + id, now_)
                             : Result<JournalReceipt>(saved.error());
        if (!receipt) {
          ADD_FAILURE() << receipt.error().message();
          ++failures;
        }
      }
      --writers_left;
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (writers_left > 0) {
        auto entries = store_->EffectiveRange(ctx_, {}, "2025-03-01", "2025-03-02");
        if (!entries) {
          ADD_FAILURE() << entries.error().message();
          ++failures;
          return;
        }
        std::map<std::string, int> per_intake;
        for (const EffectiveEntry& e : *entries) ++per_intake[e.RawIntakeID];
        for (const auto& [intake, count] : per_intake) {
          if (count != 2) ++partial;
        }
        ++scans;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(partial, 0);
  EXPECT_GT(scans, 0);
  EXPECT_EQ(One("SELECT count(*) FROM journal_entries WHERE lifecycle = 'active'"),
            std::to_string(2 * kWriters * kCommitsEach));
  EXPECT_EQ(One("SELECT count(*) FROM journal_transactions WHERE state = 'committed'"),
            std::to_string(kWriters * kCommitsEach));
}

}  // namespace
}  // namespace corvane::journal::ledger
