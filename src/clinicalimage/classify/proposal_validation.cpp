/*
 * Holds the fixed list of twelve lower-case dimensions and two passes over a proposal's
 * assertions. MergeDuplicateAssertions rewrites the list in place, folding assertions whose
 * dimension matches exactly and whose value matches ignoring case. validateProposal only reads the
 * list and stops at the first bad assertion. After a merge no two assertions share a dimension and
 * value, so validateProposal's duplicate check cannot fire on a merged list.
 */
#include "clinicalimage/classify/proposal_validation.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/quote.h"
#include "core/strings.h"

namespace corvane::clinicalimage::classify {
namespace {

constexpr std::array<std::string_view, 12> kDimensions = {
    "body_site",
    "laterality",
    "clinical_concern",
    "finding",
    "suspected_condition",
    "episode",
    "target",
    "purpose",
    "view",
    "scale",
    "quality",
    "temporal_relationship",
};

}  // namespace

std::span<const std::string_view> classificationDimensions() { return kDimensions; }

Status validateProposal(const ClassificationProposal& proposal) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const ClassificationAssertion& assertion : proposal.Assertions) {
    // The match is exact and case-sensitive, so "Body_Site" is refused.
    if (std::find(kDimensions.begin(), kDimensions.end(), assertion.Dimension) ==
        kDimensions.end()) {
      return Error("unsupported classification dimension " + Quote(assertion.Dimension));
    }
    if (TrimSpace(assertion.NormalizedValue).empty()) {
      return Error("empty normalized value for " + assertion.Dimension);
    }
    // Written so that NaN fails too.
    if (!(assertion.Confidence >= 0 && assertion.Confidence <= 1)) {
      return Error("confidence outside 0..1");
    }
    // The pair is compared as written, so "Knee" and "knee" under one dimension both pass here.
    if (!seen.emplace(assertion.Dimension, assertion.NormalizedValue).second) {
      return Error("duplicate assertion");
    }
  }
  return OkStatus();
}

void MergeDuplicateAssertions(ClassificationProposal& proposal) {
  std::vector<ClassificationAssertion> merged;
  for (ClassificationAssertion& assertion : proposal.Assertions) {
    // Each assertion is compared with every one kept so far, so the pass is quadratic in the
    // number of assertions; the kept entry keeps the first spelling of the value.
    const std::string value = ToLowerUnicode(assertion.NormalizedValue);
    auto same = std::find_if(merged.begin(), merged.end(), [&](const ClassificationAssertion& a) {
      return a.Dimension == assertion.Dimension && ToLowerUnicode(a.NormalizedValue) == value;
    });
    if (same == merged.end()) {
      merged.push_back(std::move(assertion));
      continue;
    }
    // Written so that a NaN confidence is kept and still refused later.
    if (!(assertion.Confidence <= same->Confidence)) same->Confidence = assertion.Confidence;
    // Wording already contained in the kept text is skipped: "molar" after "upper molar" adds
    // nothing, while a later "lower front" gives "upper molar; lower front".
    if (!assertion.RawWording.empty() &&
        same->RawWording.find(assertion.RawWording) == std::string::npos) {
      same->RawWording +=
          same->RawWording.empty() ? assertion.RawWording : "; " + assertion.RawWording;
    }
  }
  // The loop moved every assertion out of the old list, so the list is replaced whole here.
  proposal.Assertions = std::move(merged);
}

}  // namespace corvane::clinicalimage::classify
