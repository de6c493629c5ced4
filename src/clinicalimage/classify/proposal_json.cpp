#include "clinicalimage/classify/proposal_json.h"

#include <utility>

#include "core/json.h"

namespace corvane::clinicalimage::classify {

std::string EncodeProposal(const ClassificationProposal& proposal) {
  json::Json assertions = json::Json::array();
  for (const ClassificationAssertion& assertion : proposal.Assertions) {
    json::Json item = json::Json::object();  // keys come out sorted
    item["confidence"] = assertion.Confidence;
    item["dimension"] = assertion.Dimension;
    item["normalized_value"] = assertion.NormalizedValue;
    item["raw_wording"] = assertion.RawWording;
    assertions.push_back(std::move(item));
  }
  json::Json document = json::Json::object();
  document["assertions"] = std::move(assertions);
  json::SetUnlessEmpty(document, "clarification", proposal.Clarification);
  return json::Encode(document);
}

Result<ClassificationProposal> DecodeProposal(std::string_view text) {
  Result<json::OrderedJson> document = json::ParseDocument(text);
  if (!document) return document.error();
  ClassificationProposal proposal;
  // A model answer: a key outside the proposal's shape is refused.
  Status decoded =
      json::DecodeValue(*document, json::DecodeMode::kStrict, [&](json::ObjectReader& r) {
        r.ObjectList("assertions", &proposal.Assertions,
                     [](json::ObjectReader& a, ClassificationAssertion& assertion) {
                       a.Field("dimension", &assertion.Dimension)
                           .Field("raw_wording", &assertion.RawWording)
                           .Field("normalized_value", &assertion.NormalizedValue)
                           .Field("confidence", &assertion.Confidence);
                     });
        r.Field("clarification", &proposal.Clarification);
      });
  if (!decoded) return decoded.error();
  return proposal;
}

}  // namespace corvane::clinicalimage::classify
