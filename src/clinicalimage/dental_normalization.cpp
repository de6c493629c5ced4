/*
 * Rewrites a model's classification proposal for mouth photos. Any body_site value containing
 * tooth, teeth, dental or oral, in any case, becomes the oral cavity site. Duplicates are then
 * merged. When such a rewrite happened and no target assertion exists, a dental target is appended
 * with its fixed confidence.
 */
#include "clinicalimage/dental_normalization.h"

#include <algorithm>
#include <string>
#include <utility>

#include "clinicalimage/proposal_validation.h"
#include "core/strings.h"

namespace corvane::clinicalimage {
namespace {

bool MentionsMouth(std::string_view value) {
  const std::string lower = ToLowerUnicode(value);
  for (std::string_view word : {"tooth", "teeth", "dental", "oral"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ClassificationProposal normalizeDentalProposal(ClassificationProposal proposal) {
  bool dental = false;
  for (ClassificationAssertion& assertion : proposal.Assertions) {
    if (assertion.Dimension == "body_site" && MentionsMouth(assertion.NormalizedValue)) {
      assertion.NormalizedValue = std::string(kOralCavitySite);
      dental = true;
    }
  }
  // Merging comes after the rewrite, so several mouth sites that now read the same collapse into
  // one.
  mergeDuplicateAssertions(proposal);
  const bool has_target =
      std::any_of(proposal.Assertions.begin(), proposal.Assertions.end(),
                  [](const ClassificationAssertion& a) { return a.Dimension == "target"; });
  if (dental && !has_target) {
    ClassificationAssertion target;
    target.Dimension = "target";
    target.NormalizedValue = std::string(kDentalTargetName);
    target.Confidence = kDentalTargetConfidence;
    proposal.Assertions.push_back(std::move(target));
  }
  return proposal;
}

}  // namespace corvane::clinicalimage
