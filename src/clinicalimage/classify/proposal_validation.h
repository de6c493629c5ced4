#ifndef CORVANE_CLINICALIMAGE_CLASSIFY_PROPOSAL_VALIDATION_H_
#define CORVANE_CLINICALIMAGE_CLASSIFY_PROPOSAL_VALIDATION_H_

#include <span>
#include <string_view>

#include "clinicalimage/classify/classification.h"
#include "core/result.h"

namespace corvane::clinicalimage::classify {

// The twelve independent dimensions an assertion may have, in lower case.
std::span<const std::string_view> classificationDimensions();

// Checks the assertions in order and reports the first problem: an unknown
// dimension (matched exactly), a blank normalized value, a confidence
// outside 0..1, or a repeated dimension and value. The clarification is
// free text and is not checked.
Status validateProposal(const ClassificationProposal& proposal);

// Folds assertions of the same dimension and value (in any letter case, as
// the index keys them) into the first of them, with the highest confidence
// and every distinct wording. Normalising can
// make two of the model's assertions one ("upper molar tooth" and "lower
// front teeth" are both the oral cavity); refusing them as duplicates would
// fail the photo again at every retry.
void MergeDuplicateAssertions(ClassificationProposal& proposal);

}  // namespace corvane::clinicalimage::classify

#endif  // CORVANE_CLINICALIMAGE_CLASSIFY_PROPOSAL_VALIDATION_H_
