#include <gtest/gtest.h>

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
// changed; a line that cannot be indexed safely stops the start.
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
  // serving, ends it through the exit endpoint.
  std::vector<std::string> Start(int* status) {
    Process corvane(Env());
    std::vector<std::string> lines;
    int dash_rules = 0;
    while (auto line = corvane.ReadLine()) {
      lines.push_back(*line);
      if (*line == std::string(65, '-') && ++dash_rules == 2) break;
    }
    if (dash_rules == 2) {
      RawResponse exit =
          Request(kPort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
      EXPECT_EQ(exit.status, 200);
    }
    *status = corvane.Wait(std::chrono::seconds(15)).value_or(-1);
    return lines;
  }

  static bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
      if (line == wanted) return true;
    }
    return false;
  }

  TempDir tmp_;
};

TEST_F(JournalStartupTest, IndexesOlderDayFilesOnceAndStopsOnBadLines) {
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

  WriteTextFile(DayFile(), day + "not json\n");
  std::vector<std::string> refused = Start(&status);
  EXPECT_EQ(status, 1);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back().rfind("[Fatal]: Existing journals could not be indexed safely: "
                                 "invalid journal JSON in " +
                                     DayFile() + ": ",
                                 0),
            0u)
      << refused.back();
  EXPECT_EQ(ReadTextFile(DayFile()), day + "not json\n");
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
