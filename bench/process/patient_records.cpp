#include "process/patient_records.h"

#include <array>
#include <fstream>
#include <string_view>

#include "core/file.h"
#include "core/path.h"

namespace corvane::bench {
namespace {

// The records the loader files by name come first, in the records' root.
constexpr std::array<std::string_view, 6> kNamedRecords = {
    "PatientMedicalIntakeCard.md",  "MedicationsRecord.md", "ClinicalRecord.md",
    "SubjectiveObjectiveRecord.md", "FoodJournal.md",       "ActivityJournal.md"};

constexpr std::array<std::string_view, 4> kFolders = {"Visits", "Consilium", "DeepResearch",
                                                      "Labs"};

constexpr std::string_view kParagraphs[] = {
    "Пациент сообщает о периодической головной боли, усиливающейся к вечеру. ",
    "Blood pressure 128/82 mmHg, heart rate 71 bpm, SpO2 98 % at rest. ",
    "Рекомендовано: контроль глюкозы натощак, дневник питания, прогулки 40 минут. ",
    "- Metformin 500 mg twice daily, taken with meals; no missed doses reported.\n",
    "| Test | Value | Range |\n|---|---|---|\n| HbA1c | 5.9 % | 4.0-6.0 |\n",
};

// Markdown of exactly `bytes` bytes; the filler is cut at an ASCII byte so
// the file stays valid UTF-8.
std::string RecordText(int index, std::size_t bytes) {
  std::string text = "# Record " + std::to_string(index) + "\n\n## Notes\n\n";
  for (size_t p = static_cast<size_t>(index); text.size() < bytes; ++p) {
    text += kParagraphs[p % std::size(kParagraphs)];
    if (p % 3 == 2) text += "\n\n";
  }
  text.resize(bytes);
  size_t end = text.size();
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0x80) != 0) --end;
  text.replace(end, std::string::npos, text.size() - end, '.');
  text.back() = '\n';
  return text;
}

}  // namespace

Status WritePatientRecords(const std::string& folder, int files, std::size_t file_bytes) {
  for (int i = 0; i < files; ++i) {
    std::string name;
    std::string dir = folder;
    if (i < static_cast<int>(kNamedRecords.size())) {
      name = std::string(kNamedRecords[i]);
    } else {
      dir = path::Join(
          {folder, std::string(kFolders[i % kFolders.size()]) + "-" + std::to_string(i / 50)});
      name = "note-" + std::to_string(i) + ".md";
    }
    CORVANE_RETURN_IF_ERROR(MkdirAll(dir, 0700));
    const std::string file = path::Join({dir, name});
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << RecordText(i, file_bytes);
    if (!out.flush()) return Error("write " + file);
  }
  return OkStatus();
}

}  // namespace corvane::bench
