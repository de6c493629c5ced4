#ifndef CORVANE_CLINICALIMAGE_LONGITUDINAL_DENTAL_NORMALIZATION_H_
#define CORVANE_CLINICALIMAGE_LONGITUDINAL_DENTAL_NORMALIZATION_H_

#include <string_view>

#include "clinicalimage/classify/classification.h"

namespace corvane::clinicalimage::longitudinal {

// The body site every mouth photo is filed under, and the target the dental
// timeline follows.
inline constexpr std::string_view kOralCavitySite = "oral cavity and teeth";
inline constexpr std::string_view kDentalTargetName = "dental plaque and oral hygiene";
inline constexpr double kDentalTargetConfidence = 0.8;

// Files every body site that mentions teeth, "dental" or "oral" (a plain
// substring test of the lower-cased value) under kOralCavitySite, and gives
// such a proposal the dental target when it has no target yet. Nothing else
// changes.
classify::ClassificationProposal normalizeDentalProposal(classify::ClassificationProposal proposal);

}  // namespace corvane::clinicalimage::longitudinal

#endif  // CORVANE_CLINICALIMAGE_LONGITUDINAL_DENTAL_NORMALIZATION_H_
