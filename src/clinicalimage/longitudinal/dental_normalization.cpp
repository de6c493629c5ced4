#include "clinicalimage/longitudinal/dental_normalization.h"

#include <algorithm>
#include <string>
#include <utility>

#include "clinicalimage/classify/proposal_validation.h"
#include "core/strings.h"

namespace corvane::clinicalimage::longitudinal {
namespace {

bool MentionsMouth(std::string_view value) {
  const std::string lower = ToLowerUnicode(value);
  for (std::string_view word : {"tooth", "teeth", "dental", "oral"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

classify::ClassificationProposal normalizeDentalProposal(
    classify::ClassificationProposal proposal) {
  bool dental = false;
  for (classify::ClassificationAssertion& assertion : proposal.Assertions) {
    if (assertion.Dimension == "body_site" && MentionsMouth(assertion.NormalizedValue)) {
      assertion.NormalizedValue = std::string(kOralCavitySite);
      dental = true;
    }
  }
  classify::MergeDuplicateAssertions(proposal);
  const bool has_target = std::any_of(
      proposal.Assertions.begin(), proposal.Assertions.end(),
      [](const classify::ClassificationAssertion& a) { return a.Dimension == "target"; });
  if (dental && !has_target) {
    classify::ClassificationAssertion target;
    target.Dimension = "target";
    target.NormalizedValue = std::string(kDentalTargetName);
    target.Confidence = kDentalTargetConfidence;
    proposal.Assertions.push_back(std::move(target));
  }
  return proposal;
}

}  // namespace corvane::clinicalimage::longitudinal
