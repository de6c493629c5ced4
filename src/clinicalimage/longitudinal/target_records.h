#ifndef CORVANE_CLINICALIMAGE_LONGITUDINAL_TARGET_RECORDS_H_
#define CORVANE_CLINICALIMAGE_LONGITUDINAL_TARGET_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::clinicalimage::longitudinal {

// The statuses a clinical target moves through. A model proposes; only the
// patient makes a proposed target active or marks it as not this
// (entered in error).
inline constexpr std::string_view kTargetProposed = "proposed";
inline constexpr std::string_view kTargetActive = "active";
inline constexpr std::string_view kTargetEnteredInError = "entered_in_error";

// A clinical target as the patient reviews it.
struct TargetSummary {
  std::string id;
  std::string type;
  std::string display_name;
  std::optional<std::string> anatomic_site;  // the site's name; none when unknown
  std::string status;
  std::optional<std::string> first_observed;  // index timestamp
  int64_t photo_count = 0;                    // images linked to the target
  // Content hash of the newest photo's smallest JPEG derivative; none when
  // no linked photo has one.
  std::optional<std::string> newest_picture_sha256;
};

// One photo of a target's timeline.
struct TargetPhoto {
  std::string image_id;
  std::string taken_at;        // capture time, or import time when unknown
  std::string picture_sha256;  // content hash of its smallest JPEG derivative
  std::string view;
  std::string quality;
};

// What a review did: `changed` is false when the target's status does not
// allow it, and `status` is then the status that stopped it.
struct TargetReview {
  bool changed = false;
  std::string status;
};

}  // namespace corvane::clinicalimage::longitudinal

#endif  // CORVANE_CLINICALIMAGE_LONGITUDINAL_TARGET_RECORDS_H_
