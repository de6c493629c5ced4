#include "clinicalimage/ingest/photo_intake_report.h"

#include <map>

namespace corvane::clinicalimage::ingest {

std::string PhotoIntakeReport::Notice() const {
  std::map<std::string, int> by_reason;  // sorted, so the notice reads the same every time
  for (const WaitingPhoto& photo : photos) ++by_reason[photo.reason];
  std::string notice;
  for (const auto& [reason, count] : by_reason) {
    if (!notice.empty()) notice += ' ';
    notice +=
        count == 1 ? std::string("1 photo waits: ") : std::to_string(count) + " photos wait: ";
    notice += reason;
    notice += '.';
  }
  return notice;
}

std::string PatientReason(std::string_view ingestion_error) {
  if (ingestion_error.find("OpenAI API key is not configured") != std::string_view::npos) {
    return std::string(kNoClassifierKeyReason);
  }
  return "could not be filed: " + std::string(ingestion_error);
}

}  // namespace corvane::clinicalimage::ingest
