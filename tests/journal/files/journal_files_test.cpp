#include "journal/files/journal_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/stored_time.h"
#include "support/temp_dir.h"

namespace corvane::journal::files {
namespace {

using testing::PermissionBits;
using testing::ReadTextFile;

const char* const kLunch =
    R"({"items":[{"amount":"1","name":"soup"}],"meal_type":"lunch","notes":null,"water_ml":null})";
const char* const kBreakfast =
    R"({"items":[{"amount":"2","name":"eggs"}],"meal_type":"breakfast","notes":null,"water_ml":null})";

TEST(JournalFilesTest, AuditLineGoesToTheLocalDay) {
  testing::TempDir dir;
  const std::string folder = dir.Sub("audit/intake");
  // 00:30 at +03:00 is still the previous day in UTC.
  const Time received = Time::Date(2025, 3, 2, 0, 30, 0, 250000000, Zone::Fixed(3 * 3600));
  ledger::RawIntake intake{"i-1", received, "chat", "ru", "<b>\"tea\"</b>\n", std::string(64, 'f')};
  json::Json outcome = json::Json::object();
  outcome["status"] = "extracted";
  outcome["count"] = 2;

  ASSERT_TRUE(AppendRawIntakeAudit(folder, intake, outcome));
  intake.Language = "en";
  ASSERT_TRUE(AppendRawIntakeAudit(folder, intake, json::Json()));

  const std::string line =
      R"({"id":"i-1","language":"ru","outcome":{"count":2,"status":"extracted"},)"
      R"("raw_text":"\u003cb\u003e\"tea\"\u003c/b\u003e\n","received_at":"2025-03-02T00:30:00.25+03:00",)"
      R"("sha256":")" +
      std::string(64, 'f') + R"(","source":"chat"})";
  std::string second = line;
  second.replace(second.find("\"ru\""), 4, "\"en\"");
  second.replace(second.find(R"({"count":2,"status":"extracted"})"), 32, "null");
  EXPECT_EQ(ReadTextFile(folder + "/2025-03-02.jsonl"), line + "\n" + second + "\n");
  EXPECT_EQ(PermissionBits(folder), 0700u);
  EXPECT_EQ(PermissionBits(folder + "/2025-03-02.jsonl"), 0600u);
}

TEST(JournalFilesTest, ProjectionLinesAreRecognisedByTheirThreeKeys) {
  struct Case {
    const char* line;
    bool projection;
  };
  for (const Case& c : {
           Case{R"({"receipt_id":"r","transaction_id":"t","payload":{}})", true},
           Case{R"({"receipt_id":null,"transaction_id":null,"payload":null,"x":1})", true},
           Case{R"({"receipt_id":"r","transaction_id":"t"})", false},
           Case{R"({"Receipt_ID":"r","transaction_id":"t","payload":{}})", false},
           Case{R"({"entry_id":"e","parsed":{}})", false},
       }) {
    auto object = json::ParseDocument(c.line);
    ASSERT_TRUE(object) << c.line;
    EXPECT_EQ(IsReceiptProjectionLine(*object), c.projection) << c.line;
  }
}

class JournalFilesProjectionTest : public ledger::LedgerTest {
 protected:
  static std::string Line(const std::string& entry_id, const std::string& lifecycle,
                          const std::string& day, const std::string& payload,
                          const std::string& intake, const Time& recorded,
                          const ledger::JournalReceipt& receipt) {
    return R"({"entry_id":")" + entry_id + R"(","lifecycle":")" + lifecycle +
           R"(","occurred_on":")" + day + R"(","payload":)" + payload + R"(,"raw_intake_id":")" +
           intake + R"(","receipt_id":")" + receipt.ID + R"(","recorded_at":")" +
           ledger::StoredTime(recorded) + R"(","transaction_id":")" + receipt.TransactionID +
           "\"}\n";
  }

  const std::string journals_ = dir_.Sub("journals");
};

TEST_F(JournalFilesProjectionTest, AddAndCancelGoToTheirOwnDayFiles) {
  const ledger::JournalReceipt first = Commit({Op("food", "add", "2025-03-01", kLunch)});
  const std::string lunch = first.EntryIDs.at(0);
  const ledger::JournalReceipt second =
      Commit({Op("food", "add", "2025-03-02", kBreakfast),
              Op("food", "cancel", "2025-03-01", "", Ref("lunch"))});
  ASSERT_EQ(second.EntryIDs.size(), 2u);
  ASSERT_EQ(second.EntryIDs[1], lunch);
  const std::string breakfast = second.EntryIDs[0];
  ASSERT_EQ(Payload(breakfast), kBreakfast);
  ASSERT_EQ(Payload(lunch), kLunch);

  ASSERT_TRUE(store_->AppendReceiptProjection(ctx_, journals_, second));

  // Recording times come out in UTC although the clock runs at +03:00.
  EXPECT_EQ(
      ReadTextFile(journals_ + "/food/2025-03-02.jsonl"),
      Line(breakfast, "active", "2025-03-02", kBreakfast, "intake-2", second.CommittedAt, second));
  EXPECT_EQ(ReadTextFile(journals_ + "/food/2025-03-01.jsonl"),
            Line(lunch, "cancelled", "2025-03-01", kLunch, "intake-1", first.CommittedAt, second));
  EXPECT_EQ(PermissionBits(journals_ + "/food"), 0700u);
  EXPECT_EQ(PermissionBits(journals_ + "/food/2025-03-01.jsonl"), 0600u);
}

TEST_F(JournalFilesProjectionTest, MissingEntryStopsAfterTheLinesBefore) {
  ledger::JournalReceipt receipt = Commit({Op("food", "add", "2025-03-01", kLunch)});
  const std::string lunch = receipt.EntryIDs.at(0);
  receipt.EntryIDs = {lunch, "no-such-entry", lunch};

  Status projected = store_->AppendReceiptProjection(ctx_, journals_, receipt);
  ASSERT_FALSE(projected);
  EXPECT_TRUE(projected.error().Is(ErrorKind::kNoRows));
  EXPECT_EQ(ReadTextFile(journals_ + "/food/2025-03-01.jsonl"),
            Line(lunch, "active", "2025-03-01", kLunch, "intake-1", receipt.CommittedAt, receipt));
}

// Projection and audit lines after a torn last line (a crash or a full disk
// mid-write) start on a line of their own.
TEST_F(JournalFilesProjectionTest, TornLastLinesAreNotGluedTo) {
  const ledger::JournalReceipt receipt = Commit({Op("food", "add", "2025-03-01", kLunch)});
  const std::string day_file = journals_ + "/food/2025-03-01.jsonl";
  const std::string audit_folder = dir_.Sub("intake");
  const std::string torn = R"({"entry_id":"e0","lifecycle":"act)";
  testing::WriteTextFile(day_file, torn);
  testing::WriteTextFile(audit_folder + "/2025-03-01.jsonl", torn);

  ASSERT_TRUE(store_->AppendReceiptProjection(ctx_, journals_, receipt));
  EXPECT_EQ(ReadTextFile(day_file), torn + "\n" +
                                        Line(receipt.EntryIDs.at(0), "active", "2025-03-01", kLunch,
                                             "intake-1", receipt.CommittedAt, receipt));

  const Time received = Time::Date(2025, 3, 1, 9, 0, 0, 0, Zone::Utc());
  ASSERT_TRUE(AppendRawIntakeAudit(
      audit_folder, ledger::RawIntake{"i-9", received, "chat", "en", "tea", std::string(64, 'a')},
      json::Json()));
  const std::string audit = ReadTextFile(audit_folder + "/2025-03-01.jsonl");
  EXPECT_EQ(audit.substr(0, torn.size() + 12), torn + "\n" + R"({"id":"i-9")");
  EXPECT_EQ(audit.back(), '\n');
}

}  // namespace
}  // namespace corvane::journal::files
