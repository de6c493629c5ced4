#ifndef CORVANE_CLINICALIMAGE_CLASSIFY_PROPOSAL_JSON_H_
#define CORVANE_CLINICALIMAGE_CLASSIFY_PROPOSAL_JSON_H_

#include <string>
#include <string_view>

#include "clinicalimage/classify/classification.h"
#include "core/result.h"

namespace corvane::clinicalimage::classify {

// The JSON form of a proposal, as the model answers and as
// classification_runs.proposal_json keeps it: {"assertions": [...],
// "clarification": "..."} with every object's keys in alphabetical order and
// the clarification left out when empty. The model's name and version are
// never part of it.
std::string EncodeProposal(const ClassificationProposal& proposal);

// Reads that form: the text must be one JSON object; unknown keys are
// ignored, keys match case-insensitively, and normalized_value must be a
// JSON string. ModelName and ModelVersion stay empty.
Result<ClassificationProposal> DecodeProposal(std::string_view text);

}  // namespace corvane::clinicalimage::classify

#endif  // CORVANE_CLINICALIMAGE_CLASSIFY_PROPOSAL_JSON_H_
