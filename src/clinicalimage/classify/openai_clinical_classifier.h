#ifndef CORVANE_CLINICALIMAGE_CLASSIFY_OPENAI_CLINICAL_CLASSIFIER_H_
#define CORVANE_CLINICALIMAGE_CLASSIFY_OPENAI_CLINICAL_CLASSIFIER_H_

#include <memory>
#include <string>
#include <string_view>

#include "agent/openai_structured_answers.h"
#include "clinicalimage/classify/classification.h"
#include "core/context.h"
#include "core/result.h"

namespace corvane::clinicalimage::classify {

inline constexpr std::string_view kDefaultImageModel = "gpt-5.6-luna";

// A blank key fails every call at once with "OpenAI API key is not
// configured". Endpoint is the full responses URL. Without a client of its
// own, a call is bounded by 60 seconds.
using OpenAIClassifierOptions = agent::OpenAIAnswerSettings;

// Classifies a photo by sending its JPEG derivative, scaled to what high
// detail uses, and a fixed instruction to the OpenAI responses endpoint
// (agent::OpenAIStructuredAnswers). A busy or unreachable service is asked
// again as a chat turn is. Holds no mutable state: calls may run on any
// thread at once.
class OpenAIClinicalClassifier : public ClinicalClassifier {
 public:
  explicit OpenAIClinicalClassifier(OpenAIClassifierOptions options);

  // The same classifier asking `answers` (a local model) instead of OpenAI:
  // no key is needed; the photo is scaled as for OpenAI and the proposal is
  // decoded and checked the same way. `service` and `model` name the
  // proposal's model and the identity ("Ollama", "llama3.2-vision").
  OpenAIClinicalClassifier(std::shared_ptr<const agent::StructuredAnswers> answers,
                           std::string service, std::string model);

  // Errors: "OpenAI API key is not configured", the image file's read
  // or preparation error, "OpenAI image classification request: <cause>", "OpenAI image
  // classification API HTTP <status>", "decode OpenAI image classification
  // response: <cause>", "classification returned no candidate", "decode
  // classification proposal: <cause>", then validateProposal's own. With
  // injected answers the service's name stands for "OpenAI" and no key is
  // asked for.
  Result<ClassificationProposal> Propose(const Context& ctx,
                                         const ClassificationInput& input) const override;

  // "OpenAI:" (or the service) and the model in use.
  std::string Identity() const override;

 private:
  const OpenAIClassifierOptions options_;
  // Set: every photo goes here, named service_ and model_.
  const std::shared_ptr<const agent::StructuredAnswers> answers_;
  const std::string service_;
  const std::string model_;
};

}  // namespace corvane::clinicalimage::classify

#endif  // CORVANE_CLINICALIMAGE_CLASSIFY_OPENAI_CLINICAL_CLASSIFIER_H_
