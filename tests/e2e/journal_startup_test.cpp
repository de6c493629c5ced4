#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/process.h"
#include "sql/database.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

constexpr uint16_t kPort = 8083;

std::string EntryLine(const std::string& id, const std::string& category) {
  return R"({"entry_id":")" + id + R"(","schema_version":"1.0","category":")" + category +
         R"(","timestamp":"2025-03-01T08:00:00+03:00","raw_text":"овсянка","lang":"ru","parsed":{"meal_type":"breakfast","items":[{"name":"oatmeal","amount":"1 bowl"}],"water_ml":null,"notes":null},"parser_version":"gpt-5.6-luna/1","source":"user_text"})";
}

// Day files written by older versions are indexed once at start-up and never
// changed; a line that cannot be indexed is named, passed over and counted.
class JournalStartupTest : public ::testing::Test {
 protected:
  std::vector<std::string> Env() const {
    return {"CORVANE3_DATA_ROOT=" + tmp_.Sub("data"), "HOME=" + tmp_.Sub("home"),
            "PATH=/usr/bin:/bin", "TZ=UTC"};
  }
  std::string DayFile() const {
    return tmp_.Sub("data/PatientData/Journals/food/2025-03-01.jsonl");
  }

  // Runs one start; returns its standard output and, when it reached
  // serving, ends it through the exit endpoint (after asking for the status
  // when status_body is given).
  std::vector<std::string> Start(int* status, std::string* status_body = nullptr) {
    Process corvane(Env());
    std::vector<std::string> lines;
    int dash_rules = 0;
    while (auto line = corvane.ReadLine()) {
      lines.push_back(*line);
      if (*line == std::string(65, '-') && ++dash_rules == 2) break;
    }
    if (dash_rules == 2) {
      if (status_body != nullptr) *status_body = Request(kPort, "GET", "/api/status").body;
      RawResponse exit =
          Request(kPort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
      EXPECT_EQ(exit.status, 200);
    }
    *status = corvane.Wait(std::chrono::seconds(15)).value_or(-1);
    return lines;
  }

  // The ids of the day-file entries the ledger holds, sorted and joined by
  // commas; the reason when they cannot be read.
  std::string ImportedEntryIds() const {
    auto journal = sql::Database::Open(tmp_.Sub("data/PatientData/System/Journals.sqlite"));
    if (!journal) return journal.error().message();
    sql::Lease lease = (*journal)->Acquire();
    auto imported = lease.QueryOne(
        "SELECT group_concat(source_entry_id) FROM "
        "(SELECT source_entry_id FROM legacy_imports ORDER BY 1)");
    return imported ? imported->ColumnText(0) : imported.error().message();
  }

  static bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
      if (line == wanted) return true;
    }
    return false;
  }

  TempDir tmp_;
};

TEST_F(JournalStartupTest, IndexesOlderDayFilesOnceAndSkipsBadLines) {
  int status = -1;
  Start(&status);  // makes the data root
  ASSERT_EQ(status, 0);

  std::filesystem::create_directories(tmp_.Sub("data/PatientData/Journals/food"));
  const std::string day = EntryLine("e-1", "food") + "\n" + EntryLine("e-2", "food") + "\n";
  WriteTextFile(DayFile(), day);

  const std::string indexed =
      "[Journal]: Indexed 2 existing journal entries without modifying their JSONL files.";
  EXPECT_TRUE(Contains(Start(&status), indexed));
  EXPECT_EQ(status, 0);
  std::vector<std::string> again = Start(&status);
  EXPECT_EQ(status, 0);
  for (const std::string& line : again) EXPECT_EQ(line.rfind("[Journal]", 0), std::string::npos);

  // A line that is not JSON, an entry after it, and a last line torn by a
  // crash; in another file a line over the limit before an entry.
  const std::string damaged =
      day + "not json\n" + EntryLine("e-3", "food") + "\n" + EntryLine("e-4", "food").substr(0, 60);
  WriteTextFile(DayFile(), damaged);
  const std::string activity = tmp_.Sub("data/PatientData/Journals/activity/2025-03-02.jsonl");
  std::filesystem::create_directories(tmp_.Sub("data/PatientData/Journals/activity"));
  const std::string long_then_entry =
      std::string(5 * 1024 * 1024, 'x') + "\n" + EntryLine("a-1", "activity") + "\n";
  WriteTextFile(activity, long_then_entry);

  std::string status_body;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    std::vector<std::string> lines = Start(&status, &status_body);
    EXPECT_EQ(status, 0);
    const std::string kept = ". The file is left as it is.";
    EXPECT_TRUE(Contains(lines, "[Warning]: Journal line 1 of " + activity +
                                    " was skipped: longer than 4194304 bytes" + kept));
    EXPECT_TRUE(Contains(
        lines, "[Warning]: Journal line 3 of " + DayFile() + " was skipped: not JSON" + kept));
    EXPECT_TRUE(Contains(
        lines, "[Warning]: Journal line 5 of " + DayFile() + " was skipped: not JSON" + kept));
    EXPECT_EQ(Contains(lines, indexed), start == 0);
    // What the lines hold is the patient's and never shown.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("e-4"), std::string::npos) << line;
      EXPECT_EQ(line.find("not json"), std::string::npos) << line;
    }
    EXPECT_NE(status_body.find("\"journal_lines_skipped\":3,"), std::string::npos) << status_body;
  }
  EXPECT_EQ(ReadTextFile(DayFile()), damaged);
  EXPECT_EQ(ReadTextFile(activity), long_then_entry);
  EXPECT_EQ(ImportedEntryIds(), "a-1,e-1,e-2,e-3");
}

// A start opens no day file it has read before and that kept its size and
// modification time, however many lines the journal holds; one whose time
// moved is read again. Its skipped lines are reported at every start.
TEST_F(JournalStartupTest, UnchangedDayFileIsNotReadAgain) {
  int status = -1;
  Start(&status);  // makes the data root
  ASSERT_EQ(status, 0);
  std::filesystem::create_directories(tmp_.Sub("data/PatientData/Journals/food"));
  const std::string first = EntryLine("e-1", "food") + "\nnot json\n";
  WriteTextFile(DayFile(), first);
  const std::string skipped = "[Warning]: Journal line 2 of " + DayFile() +
                              " was skipped: not JSON. The file is left as it is.";
  std::vector<std::string> lines = Start(&status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Contains(
      lines, "[Journal]: Indexed 1 existing journal entries without modifying their JSONL files."));
  EXPECT_TRUE(Contains(lines, skipped));

  // Another entry in the same bytes' length under the same time: read, it
  // would be indexed.
  std::string second = first;
  second.replace(second.find("e-1"), 3, "e-9");
  const auto modified = std::filesystem::last_write_time(DayFile());
  WriteTextFile(DayFile(), second);
  std::filesystem::last_write_time(DayFile(), modified);
  lines = Start(&status);
  EXPECT_EQ(status, 0);
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("[Journal]", 0), std::string::npos);
  EXPECT_TRUE(Contains(lines, skipped));

  std::filesystem::last_write_time(DayFile(), modified + std::chrono::seconds(1));
  lines = Start(&status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Contains(
      lines, "[Journal]: Indexed 1 existing journal entries without modifying their JSONL files."));
  EXPECT_EQ(ImportedEntryIds(), "e-1,e-9");
}

// A clinical store that fails its checks stops the start before the journal
// is touched.
TEST_F(JournalStartupTest, DamagedClinicalStoreStopsTheStart) {
  int status = -1;
  Start(&status);  // makes the data root and both stores
  ASSERT_EQ(status, 0);
  {
    auto db = sql::Database::Open(tmp_.Sub("data/PatientData/System/ClinicalRecord.sqlite"));
    ASSERT_TRUE(db) << db.error().message();
    sql::Lease lease = (*db)->Acquire();
    ASSERT_TRUE(
        lease.Execute("INSERT INTO fhir_schema_version (version, applied_at) VALUES (3, "
                      "'2030-01-01T00:00:00Z')"));
  }
  std::filesystem::create_directories(tmp_.Sub("data/PatientData/Journals/food"));
  WriteTextFile(DayFile(), EntryLine("e-1", "food") + "\n");

  std::vector<std::string> lines = Start(&status);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "[Fatal]: FHIR clinical projection store failed integrity checks: FHIR store "
            "integrity failed: schema=3 integrity=\"ok\" foreign_keys=0");
  // The day file was not indexed.
  auto journal = sql::Database::Open(tmp_.Sub("data/PatientData/System/Journals.sqlite"));
  ASSERT_TRUE(journal) << journal.error().message();
  sql::Lease lease = (*journal)->Acquire();
  auto imported = lease.QueryOne("SELECT count(*) FROM legacy_imports");
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->ColumnInt64(0), 0);
}

}  // namespace
}  // namespace corvane::testing
