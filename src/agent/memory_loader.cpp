#include "agent/memory_loader.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/parallel.h"
#include "core/path.h"
#include "core/strings.h"

namespace corvane::agent {

namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Files the walk keeps, in visiting order.
struct MarkdownFile {
  std::string full;      // its path
  std::string name;      // the file's own name
  std::string relative;  // its path relative to the walk's root
  std::string content;
  bool readable = false;
};

// Keeps the file if its name says it is Markdown; it is read later.
void VisitFile(const std::string& full, const std::string& name, const std::string& relative,
               std::vector<MarkdownFile>* out) {
  if (!EndsWith(ToLowerASCII(name), ".md")) return;
  out->push_back(MarkdownFile{full, name, relative, {}, false});
}

// Depth first below a folder already known to be one. Entries are judged by
// lstat, so a link to a folder is an ordinary entry and never entered.
void WalkBelow(const std::string& dir, const std::string& relative,
               const std::vector<std::string>& names, std::vector<MarkdownFile>* out) {
  for (const std::string& name : names) {
    const std::string full = path::Join({dir, name});
    const std::string child = relative.empty() ? name : relative + "/" + name;
    auto info = Lstat(full);
    if (!info) continue;
    if (!info->is_dir) {
      VisitFile(full, name, child, out);
      continue;
    }
    auto inner = ReadDirNames(full);
    if (!inner) continue;
    WalkBelow(full, child, *inner, out);
  }
}

// Reads the files on every core: a record folder holds hundreds of small
// files and start-up waits for them. Anything unreadable (a dangling link,
// a link to a folder, no permission) is left out quietly.
void ReadAll(std::vector<MarkdownFile>* files) {
  ParallelFor(files->size(), HardwareThreads(), [files](std::size_t i) {
    MarkdownFile& file = (*files)[i];
    auto content = ReadFile(file.full);
    if (!content) return;
    file.content = std::move(*content);
    file.readable = true;
  });
}

// The single-record fields, in the order their names are tested.
struct NamedRecord {
  std::array<std::string_view, 2> names;
  std::string PatientData::*field;
};

constexpr NamedRecord kNamedRecords[] = {
    {{"PatientMedicalIntakeCard.md", "Patient_Profile.md"}, &PatientData::PatientMedicalIntakeCard},
    {{"MedicationsRecord.md", "Medications_Record.md"}, &PatientData::MedicationsRecord},
    {{"ClinicalRecord.md", "Clinical_Record.md"}, &PatientData::ClinicalRecord},
    {{"SubjectiveObjectiveRecord.md", "Subjective_Objective_Record.md"},
     &PatientData::SubjectiveObjectiveRecord},
    {{"FoodJournal.md", ""}, &PatientData::FoodJournal},
    {{"ActivityJournal.md", ""}, &PatientData::ActivityJournal},
};

// The single-record field the file replaces, if its name is one of theirs.
std::string PatientData::*NamedField(const MarkdownFile& file) {
  for (const NamedRecord& record : kNamedRecords) {
    for (std::string_view name : record.names) {
      if (!name.empty() && file.name == name) return record.field;
    }
  }
  return nullptr;
}

// The collection the file is appended to, if any.
std::string* AppendedField(const MarkdownFile& file, PatientData* data) {
  if (NamedField(file) != nullptr) return nullptr;
  if (Contains(file.relative, "Consilium")) return &data->ConsiliumReports;
  if (Contains(file.relative, "DeepResearch")) return &data->DeepResearch;
  return nullptr;
}

// How a file is written into a combined text: its path between two marks,
// then its content and a line feed.
struct PartMarks {
  std::string_view open;
  std::string_view close;
};
constexpr PartMarks kDocument = {"\n=== DOCUMENT: ", " ===\n"};  // AllRecordsCombined
constexpr PartMarks kSection = {"\n--- ", " ---\n"};             // the collections

std::size_t PartSize(const PartMarks& marks, const MarkdownFile& file) {
  return marks.open.size() + file.relative.size() + marks.close.size() + file.content.size() + 1;
}

void AppendPart(const PartMarks& marks, const MarkdownFile& file, std::string* text) {
  *text += marks.open;
  *text += file.relative;
  *text += marks.close;
  *text += file.content;
  *text += "\n";
}

// Each text is sized once before it is filled: records run to megabytes, and
// growing a string that large copies it again and again.
void ReserveTexts(const std::vector<MarkdownFile>& files, PatientData* data) {
  std::size_t combined = 0;
  std::size_t consilium = 0;
  std::size_t research = 0;
  for (const MarkdownFile& file : files) {
    if (!file.readable) continue;
    combined += PartSize(kDocument, file);
    std::string* field = AppendedField(file, data);
    if (field == &data->ConsiliumReports) consilium += PartSize(kSection, file);
    if (field == &data->DeepResearch) research += PartSize(kSection, file);
  }
  data->AllRecordsCombined.reserve(combined);
  data->ConsiliumReports.reserve(consilium);
  data->DeepResearch.reserve(research);
}

void SortIntoFields(const MarkdownFile& file, PatientData* data) {
  if (std::string PatientData::*field = NamedField(file)) {
    // A later file of the same name replaces an earlier one.
    data->*field = file.content;
    return;
  }
  if (std::string* appended = AppendedField(file, data)) AppendPart(kSection, file, appended);
}

}  // namespace

Result<PatientData> LoadPatientData(const std::string& baseHealthDir,
                                    const std::string& imagesDir) {
  PatientData data;
  std::vector<MarkdownFile> files;

  // Only the root itself can fail the load; below it, failures are skipped.
  // A missing root is no failure: there are simply no records yet.
  auto root = Lstat(baseHealthDir);
  if (root && root->is_dir) {
    auto names = ReadDirNames(baseHealthDir);
    if (!names) return names.error().Wrap("error reading health directory");
    WalkBelow(baseHealthDir, "", *names, &files);
  } else if (root) {
    // A root that is a file, or a link even to a folder, is the one entry.
    VisitFile(baseHealthDir, path::Base(baseHealthDir), ".", &files);
  } else if (!root.error().Is(ErrorKind::kNotFound)) {
    return root.error().Wrap("error reading health directory");
  }

  ReadAll(&files);
  ReserveTexts(files, &data);
  for (const MarkdownFile& file : files) {
    if (!file.readable) continue;
    AppendPart(kDocument, file, &data.AllRecordsCombined);
    SortIntoFields(file, &data);
  }
  data.ImagesSummary = scanImageDirectories(imagesDir);
  return data;
}

std::vector<RecordFile> ListRecordFiles(const std::string& baseHealthDir) {
  std::vector<MarkdownFile> files;
  auto root = Lstat(baseHealthDir);
  if (root && root->is_dir) {
    if (auto names = ReadDirNames(baseHealthDir)) WalkBelow(baseHealthDir, "", *names, &files);
  } else if (root) {
    VisitFile(baseHealthDir, path::Base(baseHealthDir), ".", &files);
  }
  std::vector<RecordFile> out;
  out.reserve(files.size());
  for (MarkdownFile& file : files) {
    out.push_back(RecordFile{std::move(file.full), std::move(file.relative)});
  }
  return out;
}

std::string scanImageDirectories(const std::string& baseDir) {
  static constexpr std::string_view kFolders[] = {"LeftLegDermo", "LeftLegSwelling",
                                                  "left_leg_dermo", "left_leg_swelling"};
  std::string summary;
  for (std::string_view folder : kFolders) {
    const std::string dir = path::Join({baseDir, folder});
    auto names = ReadDirNames(dir);
    if (!names) continue;
    summary += "- Folder '";
    summary += folder;
    summary += "': ";
    summary += std::to_string(names->size());
    summary += " images\n";
    for (const std::string& name : *names) {
      if (!EndsWith(name, ".jpg") && !EndsWith(name, ".png")) continue;
      // Judged without following links, like the folder listing reports it.
      auto info = Lstat(path::Join({dir, name}));
      if (info && info->is_dir) continue;
      summary += "  * ";
      summary += name;
      summary += "\n";
    }
  }
  if (summary.empty()) return "No patient images indexed yet.";
  return summary;
}

}  // namespace corvane::agent
