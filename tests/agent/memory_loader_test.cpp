#include "agent/memory_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

constexpr const char* kNoImages = "No patient images indexed yet.";

std::string Document(const std::string& relative, const std::string& content) {
  return "\n=== DOCUMENT: " + relative + " ===\n" + content + "\n";
}

std::string Framed(const std::string& relative, const std::string& content) {
  return "\n--- " + relative + " ---\n" + content + "\n";
}

TEST(LoadPatientDataTest, MissingOrEmptyFolderGivesEmptyRecords) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.Sub("empty"));
  for (const std::string& base : {tmp.Sub("missing"), tmp.Sub("empty")}) {
    auto data = LoadPatientData(base, tmp.Sub("missing-images"));
    ASSERT_TRUE(data) << data.error().message();
    EXPECT_EQ(data->AllRecordsCombined, "") << base;
    EXPECT_EQ(data->ClinicalRecord, "") << base;
    EXPECT_EQ(data->ConsiliumReports, "") << base;
    EXPECT_EQ(data->ImagesSummary, kNoImages) << base;
  }
}

TEST(LoadPatientDataTest, SortsEveryMarkdownFileIntoItsRecord) {
  TempDir tmp;
  const std::string base = tmp.Sub("PatientData");
  WriteTextFile(base + "/ActivityJournal/ActivityJournal.md", "walked 3 km");
  WriteTextFile(base + "/Consilium/2024-03.md", "march consilium");
  WriteTextFile(base + "/DeepResearch/Compression.md", "class II stockings");
  WriteTextFile(base + "/FoodJournal/FoodJournal.md", "oatmeal");
  WriteTextFile(base + "/Images/left_leg_dermo/a.jpg", "jpeg");
  WriteTextFile(base + "/Journals/2024-03-01.jsonl", "{}");
  WriteTextFile(base + "/Records/Clinical_Record.md", "CVI C3");
  WriteTextFile(base + "/Records/Medications_Record.md", "MPFF 1000 mg");
  WriteTextFile(base + "/Records/Notes.MD", "loose notes");
  WriteTextFile(base + "/Records/Patient_Profile.md", "no allergies");
  WriteTextFile(base + "/Records/SubjectiveObjectiveRecord.md", "ankle swollen");
  WriteTextFile(base + "/Reports/ConsiliumDeepResearch.md", "joint review");
  WriteTextFile(base + "/Reports/DeepResearch-lymph.md", "lymph drainage");
  // Exact names only: a different case fills no record.
  WriteTextFile(base + "/Reports/foodjournal.md", "lower-case name");

  auto data = LoadPatientData(base, base + "/Images");
  ASSERT_TRUE(data) << data.error().message();

  EXPECT_EQ(data->AllRecordsCombined,
            Document("ActivityJournal/ActivityJournal.md", "walked 3 km") +
                Document("Consilium/2024-03.md", "march consilium") +
                Document("DeepResearch/Compression.md", "class II stockings") +
                Document("FoodJournal/FoodJournal.md", "oatmeal") +
                Document("Records/Clinical_Record.md", "CVI C3") +
                Document("Records/Medications_Record.md", "MPFF 1000 mg") +
                Document("Records/Notes.MD", "loose notes") +
                Document("Records/Patient_Profile.md", "no allergies") +
                Document("Records/SubjectiveObjectiveRecord.md", "ankle swollen") +
                Document("Reports/ConsiliumDeepResearch.md", "joint review") +
                Document("Reports/DeepResearch-lymph.md", "lymph drainage") +
                Document("Reports/foodjournal.md", "lower-case name"));
  EXPECT_EQ(data->PatientMedicalIntakeCard, "no allergies");
  EXPECT_EQ(data->MedicationsRecord, "MPFF 1000 mg");
  EXPECT_EQ(data->ClinicalRecord, "CVI C3");
  EXPECT_EQ(data->SubjectiveObjectiveRecord, "ankle swollen");
  EXPECT_EQ(data->FoodJournal, "oatmeal");
  EXPECT_EQ(data->ActivityJournal, "walked 3 km");
  EXPECT_EQ(data->ConsiliumReports, Framed("Consilium/2024-03.md", "march consilium") +
                                        Framed("Reports/ConsiliumDeepResearch.md", "joint review"));
  EXPECT_EQ(data->DeepResearch, Framed("DeepResearch/Compression.md", "class II stockings") +
                                    Framed("Reports/DeepResearch-lymph.md", "lymph drainage"));
  EXPECT_EQ(data->ImagesSummary, "- Folder 'left_leg_dermo': 1 images\n  * a.jpg\n");
}

TEST(LoadPatientDataTest, NamedRecordInsideConsiliumFillsTheRecordOnly) {
  TempDir tmp;
  WriteTextFile(tmp.Sub("Consilium/ClinicalRecord.md"), "from consilium");
  auto data = LoadPatientData(tmp.path(), tmp.Sub("Images"));
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->ClinicalRecord, "from consilium");
  EXPECT_EQ(data->ConsiliumReports, "");
  EXPECT_EQ(data->AllRecordsCombined, Document("Consilium/ClinicalRecord.md", "from consilium"));
}

TEST(LoadPatientDataTest, WalksNamesInByteOrderAndLastVisitedWins) {
  TempDir tmp;
  // Upper case sorts before lower case; a folder's contents come where its
  // own name sorts ("a" before "a-b.md", although "a/" sorts after "a-").
  WriteTextFile(tmp.Sub("a.md"), "4");
  WriteTextFile(tmp.Sub("a-b.md"), "3");
  WriteTextFile(tmp.Sub("a/FoodJournal.md"), "lower-case folder");
  WriteTextFile(tmp.Sub("B/FoodJournal.md"), "upper-case folder");

  auto data = LoadPatientData(tmp.path(), tmp.Sub("Images"));
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->AllRecordsCombined, Document("B/FoodJournal.md", "upper-case folder") +
                                          Document("a/FoodJournal.md", "lower-case folder") +
                                          Document("a-b.md", "3") + Document("a.md", "4"));
  EXPECT_EQ(data->FoodJournal, "lower-case folder");
}

TEST(LoadPatientDataTest, LinkedFilesAreReadButLinkedFoldersNotEntered) {
  TempDir tmp;
  const std::string base = tmp.Sub("PatientData");
  WriteTextFile(tmp.Sub("elsewhere/ClinicalRecord.md"), "linked record");
  WriteTextFile(base + "/Records/own.md", "own");
  std::filesystem::create_directory_symlink(tmp.Sub("elsewhere"), base + "/Linked");
  std::filesystem::create_symlink(tmp.Sub("elsewhere/ClinicalRecord.md"),
                                  base + "/Records/ClinicalRecord.md");
  std::filesystem::create_symlink(tmp.Sub("nowhere.md"), base + "/Records/dangling.md");
  // A link to a folder whose name looks like a record is not readable as one.
  std::filesystem::create_directory_symlink(tmp.Sub("elsewhere"), base + "/Records/folder.md");

  auto data = LoadPatientData(base, base + "/Images");
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->AllRecordsCombined, Document("Records/ClinicalRecord.md", "linked record") +
                                          Document("Records/own.md", "own"));
  EXPECT_EQ(data->ClinicalRecord, "linked record");
}

TEST(LoadPatientDataTest, UnreadableEntriesBelowTheRootAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir tmp;
  WriteTextFile(tmp.Sub("Closed/ClinicalRecord.md"), "hidden");
  WriteTextFile(tmp.Sub("Records/Locked.md"), "locked");
  WriteTextFile(tmp.Sub("Records/Open.md"), "open");
  ASSERT_EQ(::chmod(tmp.Sub("Closed").c_str(), 0), 0);
  ASSERT_EQ(::chmod(tmp.Sub("Records/Locked.md").c_str(), 0), 0);

  auto data = LoadPatientData(tmp.path(), tmp.Sub("Images"));
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->AllRecordsCombined, Document("Records/Open.md", "open"));
  EXPECT_EQ(data->ClinicalRecord, "");
}

TEST(LoadPatientDataTest, FailureOnTheRootItselfIsAnError) {
  TempDir tmp;
  WriteTextFile(tmp.Sub("file"), "not a folder");
  struct Case {
    std::string base;
    std::string message;
    bool needs_permissions;
  };
  const std::vector<Case> cases = {
      {tmp.Sub("file/PatientData"),
       "error reading health directory: lstat " + tmp.Sub("file/PatientData") + ": not a directory",
       false},
      {tmp.Sub("closed"),
       "error reading health directory: open " + tmp.Sub("closed") + ": permission denied", true},
  };
  std::filesystem::create_directories(tmp.Sub("closed"));
  ASSERT_EQ(::chmod(tmp.Sub("closed").c_str(), 0), 0);
  for (const Case& c : cases) {
    if (c.needs_permissions && ::geteuid() == 0) continue;
    auto data = LoadPatientData(c.base, tmp.Sub("Images"));
    ASSERT_FALSE(data) << c.base;
    EXPECT_EQ(data.error().message(), c.message);
  }
}

TEST(ScanImageDirectoriesTest, ListsKnownFoldersAndTheirPhotos) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // relative to the images folder
    std::vector<std::string> folders;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, kNoImages},
      {"unknown folders only", {"other/a.jpg", "left_leg/b.png"}, {}, kNoImages},
      {"upper-case extension and a sub-folder",
       {"left_leg_dermo/a.jpg", "left_leg_dermo/b.PNG"},
       {"left_leg_dermo/sub"},
       "- Folder 'left_leg_dermo': 3 images\n  * a.jpg\n"},
      {"fixed folder order, empty folder, folder named like a photo",
       {"left_leg_swelling/x.png", "LeftLegSwelling/2.png", "LeftLegSwelling/1.jpg",
        "LeftLegSwelling/notes.txt", "LeftLegSwelling/photo.jpeg"},
       {"LeftLegDermo", "LeftLegSwelling/old.jpg"},
       "- Folder 'LeftLegDermo': 0 images\n"
       "- Folder 'LeftLegSwelling': 5 images\n  * 1.jpg\n  * 2.png\n"
       "- Folder 'left_leg_swelling': 1 images\n  * x.png\n"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    for (const std::string& file : c.files) WriteTextFile(tmp.Sub(file), "image");
    for (const std::string& folder : c.folders)
      std::filesystem::create_directories(tmp.Sub(folder));
    EXPECT_EQ(scanImageDirectories(tmp.path()), c.summary) << c.name;
  }
}

}  // namespace
}  // namespace corvane::agent
