#ifndef CORVANE_CLINICALIMAGE_LONGITUDINAL_LONGITUDINAL_MANAGER_H_
#define CORVANE_CLINICALIMAGE_LONGITUDINAL_LONGITUDINAL_MANAGER_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "clinicalimage/classify/classification.h"
#include "clinicalimage/longitudinal/target_records.h"
#include "clinicalimage/store/image_records.h"
#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "sql/database.h"

namespace corvane::clinicalimage::longitudinal {

// Where one image was filed.
struct OrganizationResult {
  std::string StudyID;
  std::string SeriesID;
  std::string TargetID;  // empty when the proposal named no target
};

// One image of a target's timeline, as stored.
struct ComparisonImage {
  std::string ImageObjectID;
  std::string DerivativeID;  // the image's normalized derivative
  std::string StorageKey;    // that derivative's storage key
  std::string CapturedAt;    // capture time, or import time when unknown
  std::string StudyID;
  std::string View;     // "unspecified" when none
  std::string Quality;  // "unknown" when none
};

// Files images into capture studies (one per inbox pass), series (one per
// view and purpose), acquisition records and clinical targets, and answers
// which images show a target over time. Identifiers derive from content, so
// filing the same facts again writes nothing new.
struct LongitudinalOptions {
  std::string PatientID;  // blank means "primary-patient"
  NowFn Now;              // the system clock when empty; taken in UTC
};

class LongitudinalManager {
 public:
  // `db` is the image index, shared and not owned.
  explicit LongitudinalManager(sql::Database& db, LongitudinalOptions options = {})
      : db_(db), patient_id_(std::move(options.PatientID)), now_(std::move(options.Now)) {}

  Result<OrganizationResult> Organize(const Context& ctx, std::string_view sessionID,
                                      const store::ImageObject& object,
                                      const classify::ClassificationProposal& proposal);
  // Files the image under the proposal's first target; "" when it names none.
  Result<std::string> ProposeTarget(const Context& ctx, const store::ImageObject& object,
                                    const classify::ClassificationProposal& proposal);
  Result<std::vector<ComparisonImage>> ComparisonTimeline(const Context& ctx,
                                                          std::string_view target_id);
  Result<std::vector<ComparisonImage>> ActiveDentalTimeline(const Context& ctx);

  // The targets the patient reviews: proposed ones first, then active ones,
  // each group by first observation (unknown last), then by ID. Targets
  // marked as not this, or inactive, are not listed.
  Result<std::vector<TargetSummary>> ListTargets(const Context& ctx);
  // One target whatever its status; ErrorKind::kNotFound when unknown.
  Result<TargetSummary> LoadTarget(const Context& ctx, std::string_view target_id);
  // The patient's word on a proposed target: Confirm makes it active,
  // Reject marks it entered_in_error. Each is one immediate transaction
  // that changes the status and records one status event; a target that is
  // no longer proposed is left as it is. ErrorKind::kNotFound when unknown.
  Result<TargetReview> ConfirmTarget(const Context& ctx, std::string_view target_id);
  Result<TargetReview> RejectTarget(const Context& ctx, std::string_view target_id);
  // The comparison timeline with one entry per photo, in time order, each
  // with the picture to show; empty while the target is not active.
  Result<std::vector<TargetPhoto>> TargetPhotos(const Context& ctx, std::string_view target_id);

 private:
  Time now() const;
  Result<TargetReview> ReviewTarget(const Context& ctx, std::string_view target_id,
                                    std::string_view to_status);

  sql::Database& db_;
  const std::string patient_id_;
  const NowFn now_;
};

// prefix + ":" + the first 16 bytes (32 hex digits) of SHA-256 over the parts
// joined by NUL bytes.
std::string StableId(std::string_view prefix, std::initializer_list<std::string_view> parts);

// "close-up", "orientation", "comparison" or "standard" for a view text.
std::string CanonicalProtocol(std::string_view view);

}  // namespace corvane::clinicalimage::longitudinal

#endif  // CORVANE_CLINICALIMAGE_LONGITUDINAL_LONGITUDINAL_MANAGER_H_
