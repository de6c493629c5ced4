#include "agent/record_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/memory_loader.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/visit_notes.h"

namespace corvane::agent {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(SplitRecordSectionsTest, HeadingsAndDatedLinesOpenSections) {
  const std::string text =
      "intro line\n# Title\nbody\n2024-03-05 visit, knee\nmore\n## Plan for 2024-04-01\nx\n"
      "note of 2024-05-05 inside\nlast";
  std::vector<RecordSection> sections = SplitRecordSections(text);
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].text, "intro line\n");
  EXPECT_EQ(sections[0].date, "");
  EXPECT_EQ(sections[1].text, "# Title\nbody\n");
  EXPECT_EQ(sections[2].text, "2024-03-05 visit, knee\nmore\n");
  EXPECT_EQ(sections[2].date, "2024-03-05");
  // A date inside a line does not open a section; one on a heading dates it.
  EXPECT_EQ(sections[3].text, "## Plan for 2024-04-01\nx\nnote of 2024-05-05 inside\nlast");
  EXPECT_EQ(sections[3].date, "2024-04-01");
  std::string joined;
  for (const RecordSection& s : sections) joined += s.text;
  EXPECT_EQ(joined, text);
}

TEST(MatchAnyWordTest, QuotesEveryWordSoNothingIsAnOperator) {
  // FTS5 folds the case of other scripts itself.
  EXPECT_EQ(MatchAnyWord("Knee AND \"cyst\"? (NEAR x*) Колено"),
            "\"knee\" OR \"and\" OR \"cyst\" OR \"near\" OR \"Колено\"");
  EXPECT_EQ(MatchAnyWord(" ?! a "), "");
}

class RecordIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = RecordIndex::Open(dir_.Sub("index.sqlite"));
    ASSERT_TRUE(opened) << opened.error().message();
    index_ = std::move(*opened);
  }

  RecordIndex::SyncStats Sync() {
    auto stats = index_->Sync(ListRecordFiles(dir_.Sub("PatientData")));
    EXPECT_TRUE(stats) << stats.error().message();
    return stats ? *stats : RecordIndex::SyncStats{};
  }

  testing::TempDir dir_;
  std::unique_ptr<RecordIndex> index_;
};

TEST_F(RecordIndexTest, PicksTheNoteTheMessageIsAboutWithinTheBudget) {
  // 60 visit notes of 50 KB: 3 MB of records.
  Write(dir_.Sub("PatientData/ClinicalRecord.md"), testing::VisitNotes(60, 50'000, 17));
  ASSERT_EQ(Sync().indexed, 1u);

  // Words FTS5 would read as syntax must not break the search.
  const std::string message = "What came of the popliteal cyst AND the \"drainage\" (NEAR knee*)?";
  for (std::size_t budget : {60'000u, 400'000u}) {
    auto chosen = index_->Select(message, budget);
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_LE(chosen->size(), budget);
    EXPECT_NE(chosen->find("Popliteal cyst aspiration"), std::string::npos) << budget;
    EXPECT_NE(chosen->find("=== DOCUMENT: ClinicalRecord.md (sections) ==="), std::string::npos);
  }
  // Beyond the match the newest notes fill the room, in record order.
  auto chosen = index_->Select(message, 400'000);
  ASSERT_TRUE(chosen);
  const std::size_t special = chosen->find("Visit note 17\n");
  const std::size_t newest = chosen->find("Visit note 59\n");
  ASSERT_NE(newest, std::string::npos);
  EXPECT_LT(special, newest);
  EXPECT_EQ(chosen->find("Visit note 3\n"), std::string::npos);

  // Too small for any section: nothing, rather than more than the budget.
  auto tiny = index_->Select(message, 1'000);
  ASSERT_TRUE(tiny);
  EXPECT_LE(tiny->size(), 1'000u);
  EXPECT_EQ(tiny->find("Visit note"), std::string::npos);
}

TEST_F(RecordIndexTest, ReindexesOnlyChangedFilesAndForgetsRemovedOnes) {
  Write(dir_.Sub("PatientData/ClinicalRecord.md"), "# Knee\nmeniscus tear\n");
  Write(dir_.Sub("PatientData/MedicationsRecord.md"), "# Drugs\ndiosmin 1000 mg\n");
  Write(dir_.Sub("PatientData/Reports/old.md"), "# Old\nvaricose sclerotherapy\n");
  RecordIndex::SyncStats first = Sync();
  EXPECT_EQ(first.indexed, 3u);

  // Unchanged files are not read again, not even after a reopen.
  auto reopened = RecordIndex::Open(dir_.Sub("index.sqlite"));
  ASSERT_TRUE(reopened);
  index_ = std::move(*reopened);
  RecordIndex::SyncStats same = Sync();
  EXPECT_EQ(same.indexed, 0u);
  EXPECT_EQ(same.removed, 0u);
  // A search before the change, so what it keeps between searches must not
  // outlive the sections it names.
  auto before = index_->Select("meniscus", 10'000);
  ASSERT_TRUE(before);
  EXPECT_NE(before->find("meniscus tear"), std::string::npos);

  // One file rewritten (a new size), one touched without change, one gone.
  Write(dir_.Sub("PatientData/ClinicalRecord.md"), "# Knee\nanterior cruciate rupture\n");
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
  std::filesystem::last_write_time(dir_.Sub("PatientData/MedicationsRecord.md"), later);
  std::filesystem::remove(dir_.Sub("PatientData/Reports/old.md"));
  RecordIndex::SyncStats changed = Sync();
  EXPECT_EQ(changed.indexed, 1u);
  EXPECT_EQ(changed.removed, 1u);

  auto found = index_->Select("cruciate meniscus sclerotherapy diosmin", 10'000);
  ASSERT_TRUE(found);
  EXPECT_NE(found->find("anterior cruciate rupture"), std::string::npos);
  EXPECT_NE(found->find("diosmin 1000 mg"), std::string::npos);
  EXPECT_EQ(found->find("meniscus"), std::string::npos);
  EXPECT_EQ(found->find("sclerotherapy"), std::string::npos);
}

// An index made before the stores kept books in schema_migrations, exactly
// as the first release created it.
TEST(RecordIndexOpenTest, AdoptsAnIndexFromBeforeSchemaMigrations) {
  testing::TempDir dir;
  const std::string path = dir.Sub("index.sqlite");
  {
    auto old = sql::Database::Open(path);
    ASSERT_TRUE(old);
    ASSERT_TRUE((*old)->Exec(
        "CREATE TABLE IF NOT EXISTS record_files ("
        "  relative TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
        "  sha256 TEXT NOT NULL);"
        "CREATE VIRTUAL TABLE IF NOT EXISTS record_sections USING fts5("
        "  relative UNINDEXED, ordinal UNINDEXED, date UNINDEXED, bytes UNINDEXED, body);"
        "INSERT INTO record_files VALUES ('ClinicalRecord.md', 10, 1, printf('%064d', 1));"
        "INSERT INTO record_sections VALUES ('ClinicalRecord.md', 0, '', 10, '# Knee tear');"));
  }
  const std::string everything =
      "SELECT type || ' ' || name FROM sqlite_master "
      "UNION ALL SELECT version || ' ' || name || ' ' || applied_at FROM schema_migrations "
      "UNION ALL SELECT relative || ' ' || sha256 FROM record_files "
      "UNION ALL SELECT body FROM record_sections WHERE record_sections MATCH 'knee'";
  std::vector<std::string> first;
  for (int open = 0; open < 2; ++open) {
    {
      auto index = RecordIndex::Open(path);
      ASSERT_TRUE(index) << index.error().message();
    }
    auto db = sql::Database::Open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(testing::QueryRows(**db, "SELECT version, name FROM schema_migrations"),
              std::vector<std::string>{"1|0001_record_index.sql"});
    EXPECT_EQ(testing::QueryRows(**db, "SELECT body FROM record_sections"),
              std::vector<std::string>{"# Knee tear"});
    if (open == 0) {
      first = testing::QueryRows(**db, everything);
    } else {
      EXPECT_EQ(testing::QueryRows(**db, everything), first) << "a second open changes nothing";
    }
  }
}

}  // namespace
}  // namespace corvane::agent
