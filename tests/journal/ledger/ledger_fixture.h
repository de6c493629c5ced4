#ifndef CORVANE_TESTS_JOURNAL_LEDGER_FIXTURE_H_
#define CORVANE_TESTS_JOURNAL_LEDGER_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "journal/ledger/transaction_store.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::journal::ledger {

// A fresh transaction store in a temporary folder, with shorthands for
// drafts and for reading rows back.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = OpenTransactionStore(path_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
  }

  // Rows of a query on the store's connection, columns joined by "|" (NULL
  // written as "NULL").
  std::vector<std::string> Rows(const std::string& sql, const std::string& arg = "") {
    return testing::QueryRows(*store_->DB(), sql, arg);
  }
  std::string One(const std::string& sql, const std::string& arg = "") {
    auto rows = Rows(sql, arg);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

  void SetState(const std::string& tx, const std::string& state) {
    sql::Lease lease = store_->DB()->Acquire();
    auto changed =
        lease.Execute("UPDATE journal_transactions SET state = ? WHERE id = ?", state, tx);
    ASSERT_TRUE(changed && *changed == 1);
  }

  // Every row of every journal table, for "nothing changed" checks.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> all;
    for (const char* table : {"raw_intakes", "journal_transactions", "journal_operations",
                              "journal_entries", "journal_receipts", "journal_receipt_entries",
                              "journal_drafts", "journal_events", "legacy_imports"}) {
      for (const std::string& row : Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
        all.push_back(std::string(table) + ": " + row);
      }
    }
    return all;
  }

  static intake::ExtractedOperation Op(
      const std::string& category, const std::string& action, const std::optional<std::string>& day,
      const std::string& payload, std::optional<intake::TargetReference> target = std::nullopt) {
    intake::ExtractedOperation op;
    op.Category = category;
    op.Action = action;
    op.DateExpression = "today";
    op.ResolvedDate = day;
    op.Payload.text = payload;
    op.Confidence = 0.9;
    op.TargetReference = std::move(target);
    return op;
  }

  static intake::TargetReference Ref(std::optional<std::string> meal_type,
                                     std::optional<std::string> item = std::nullopt) {
    intake::TargetReference ref;
    ref.Category = "food";
    ref.MealType = std::move(meal_type);
    ref.Item = std::move(item);
    return ref;
  }

  // Saves an intake and a pending draft holding the operations; returns the
  // transaction id.
  std::string Draft(std::vector<intake::ExtractedOperation> operations, bool relevant = true) {
    const std::string n = std::to_string(++drafts_);
    RawIntake intake{"intake-" + n, now_, "chat", "ru", "message " + n, std::string(64, 'a')};
    Status saved = store_->SaveRawIntake(ctx_, intake);
    EXPECT_TRUE(saved) << saved.error().message();
    intake::OperationExtraction extraction;
    extraction.Language = "ru";
    extraction.Relevant = relevant;
    extraction.Operations = std::move(operations);
    extraction.Summary = "summary " + n;
    const std::string tx = "tx-" + n;
    saved = store_->SaveDraft(ctx_, tx, intake.ID, extraction, now_);
    EXPECT_TRUE(saved) << saved.error().message();
    return tx;
  }

  // Drafts and commits the operations, advancing the clock so recording
  // times differ; returns the receipt.
  JournalReceipt Commit(std::vector<intake::ExtractedOperation> operations) {
    const std::string tx = Draft(std::move(operations));
    auto receipt = store_->CommitDraft(ctx_, tx, Tick());
    EXPECT_TRUE(receipt) << receipt.error().message();
    return receipt ? *receipt : JournalReceipt();
  }

  Time Tick() {
    now_ = now_.Add(std::chrono::minutes(1));
    return now_;
  }

  std::string Payload(const std::string& entry_id) {
    return One("SELECT payload_json FROM journal_entries WHERE id = ?", entry_id);
  }

  testing::TempDir dir_;
  const std::string path_ = dir_.Sub("data/journal/Journals.sqlite");
  const Context ctx_ = Context::Background();
  Time now_ = Time::Date(2025, 3, 1, 9, 0, 0, 0, Zone::Fixed(3 * 3600));
  std::unique_ptr<TransactionStore> store_;
  int drafts_ = 0;
};

}  // namespace corvane::journal::ledger

#endif  // CORVANE_TESTS_JOURNAL_LEDGER_FIXTURE_H_
