/*
 * Checks the manager's path without a transaction store, where a scripted model returns one direct
 * extraction for each message. The manager then appends the entry to its category's day file,
 * holds a lab result behind a pending token, skips the "none" category, or returns the model's
 * error. A fixed clock keeps the entry timestamp and the day-file name predictable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/sha256.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/manager/manager.h"
#include "journal/manager/scripted_model.h"
#include "support/temp_dir.h"

namespace corvane::journal::manager {
namespace {

using ::corvane::testing::ReadTextFile;

const char* const kSoup =
    R"({"meal_type":"lunch","items":[{"name":"soup","amount":"200 g"}],"water_ml":null,"notes":null})";

// Without a transaction store one message becomes at most one day-file entry.
class DirectPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManagerOptions options;
    options.BaseDir = dir_.path();
    // With the clock fixed, each saved entry's timestamp equals kNow and its day file is named
    // after kNow's local date.
    options.Now = [] { return kNow; };
    // The two nulls leave out the transaction store and the receipt projector.
    manager_ = std::make_unique<Manager>(model_, nullptr, nullptr, std::move(options));
  }

  static inline const Time kNow = Time::Date(2025, 3, 1, 9, 30, 0, 0, Zone::Fixed(3 * 3600));
  testing::TempDir dir_;
  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>();
  std::unique_ptr<Manager> manager_;
};

TEST_F(DirectPathTest, LabResultsWaitOthersAreWritten) {
  struct Case {
    const char* category;
    const char* payload;
    bool saved;
    bool pending;
  };
  // All cases share one manager and one directory, and each check reads only its own category
  // folder, so earlier cases cannot hide a wrong write.
  const Case cases[] = {
      {"food", kSoup, true, false},
      {"lab_results",
       R"({"test_name":"ferritin","value":45,"unit":"ng/mL","reference_range":null,"date":null,"notes":null})",
       false, true},
      {"none", "{}", false, false},
  };
  for (const Case& c : cases) {
    model_->ScriptDirect(journal::files::Extraction{"ru", c.category, json::RawJson{c.payload}});
    auto result = manager_->Process(Context::Background(), "сообщение", "voice");
    ASSERT_TRUE(result) << c.category << ": " << result.error().message();
    EXPECT_EQ(result->Saved, c.saved) << c.category;
    EXPECT_EQ(result->Skipped, std::string(c.category) == "none") << c.category;
    EXPECT_EQ(!result->PendingToken.empty(), c.pending) << c.category;
    // The path is the category folder plus kNow's local day.
    const std::string day_file = dir_.Sub(std::string(c.category) + "/2025-03-01.jsonl");
    if (!c.saved) {
      // An unsaved case, a held lab result included, must leave its day file with no content.
      EXPECT_EQ(ReadTextFile(day_file), "") << c.category;
      continue;
    }
    const files::JournalEntry& entry = result->Entry;
    // The generated entry id must be exactly 36 characters long.
    EXPECT_EQ(entry.EntryID.size(), 36u);
    EXPECT_EQ(entry.SchemaVersion, "1.0");
    EXPECT_EQ(entry.Timestamp, kNow);
    EXPECT_EQ(entry.ParserVersion, "gpt-5.6-luna/1");
    EXPECT_EQ(entry.Source, "voice");
    EXPECT_EQ(entry.Lang, "ru");
    // The file must hold the encoded entry followed by one newline and nothing else, so a second
    // append for the same message would fail this check.
    EXPECT_EQ(ReadTextFile(day_file), json::Encode(entry.ToJson()) + "\n");
  }
  // This answer is scripted last, so the next Process call gets it, and the model's error message
  // comes back unchanged.
  model_->ScriptDirect(Error("journal extraction failed"));
  auto failed = manager_->Process(Context::Background(), "сообщение", "user_text");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "journal extraction failed");
}

}  // namespace
}  // namespace corvane::journal::manager
