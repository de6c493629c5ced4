#ifndef CORVANE_AGENT_MEMORY_LOADER_H_
#define CORVANE_AGENT_MEMORY_LOADER_H_

#include <string>
#include <vector>

#include "core/result.h"

namespace corvane::agent {

// The patient's Markdown records as read once at start-up. All fields start
// empty; a record whose file is missing stays empty.
struct PatientData {
  std::string PatientMedicalIntakeCard;
  std::string MedicationsRecord;
  std::string ClinicalRecord;
  std::string SubjectiveObjectiveRecord;
  std::string FoodJournal;
  std::string ActivityJournal;
  // Each file framed as "\n--- <relative path> ---\n<content>\n".
  std::string ConsiliumReports;
  std::string DeepResearch;
  // Every Markdown file under the folder, each after a DOCUMENT heading.
  std::string AllRecordsCombined;
  std::string ImagesSummary;
};

// Reads every Markdown file under baseHealthDir (depth first, names in byte
// order, links to folders not followed; unreadable entries skipped) and
// summarises the photo folders under imagesDir. A missing baseHealthDir gives
// empty records; any other failure on it fails the whole load.
Result<PatientData> LoadPatientData(const std::string& baseHealthDir, const std::string& imagesDir);

// A Markdown file LoadPatientData would read: its path and its path
// relative to baseHealthDir.
struct RecordFile {
  std::string path;
  std::string relative;
};

// The Markdown files under baseHealthDir, in the order LoadPatientData reads
// them; none when the folder is missing or cannot be listed.
std::vector<RecordFile> ListRecordFiles(const std::string& baseHealthDir);

// One "- Folder" line per known photo folder that can be listed, followed by
// its .jpg and .png files; "No patient images indexed yet." when there is none.
std::string scanImageDirectories(const std::string& baseDir);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_MEMORY_LOADER_H_
