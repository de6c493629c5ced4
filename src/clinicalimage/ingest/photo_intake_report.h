#ifndef CORVANE_CLINICALIMAGE_INGEST_PHOTO_INTAKE_REPORT_H_
#define CORVANE_CLINICALIMAGE_INGEST_PHOTO_INTAKE_REPORT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace corvane::clinicalimage::ingest {

// What the patient is told about an inbox photo that is not filed.
inline constexpr std::string_view kNoClassifierKeyReason =
    "no OpenAI key: photos cannot be classified";
inline constexpr std::string_view kUnreadableReason =
    "incomplete or unreadable: it stays in the Inbox untouched until it is replaced";

// One inbox photo that waits for a reason the patient can act on.
struct WaitingPhoto {
  std::string file;                  // its name in the inbox
  std::string reason;                // in the patient's terms
  std::optional<Time> next_attempt;  // when it is tried again, if it will be
};

// The inbox as the watcher's last pass left it.
struct PhotoIntakeReport {
  int waiting = 0;                   // photos in the inbox not yet filed
  std::vector<WaitingPhoto> photos;  // those held up, in name order

  // One sentence per reason, e.g. "2 photos wait: no OpenAI key: photos
  // cannot be classified."; empty when nothing is held up.
  std::string Notice() const;
};

// The patient's reason for an ingestion error: known causes in plain words,
// anything else as "could not be filed: <error>".
std::string PatientReason(std::string_view ingestion_error);

}  // namespace corvane::clinicalimage::ingest

#endif  // CORVANE_CLINICALIMAGE_INGEST_PHOTO_INTAKE_REPORT_H_
