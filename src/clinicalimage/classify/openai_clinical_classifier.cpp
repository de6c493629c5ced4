#include "clinicalimage/classify/openai_clinical_classifier.h"

#include <chrono>
#include <utility>

#include "agent/openai_structured_answers.h"
#include "agent/provider_endpoints.h"
#include "clinicalimage/classify/proposal_json.h"
#include "clinicalimage/classify/proposal_validation.h"
#include "clinicalimage/convert/model_photo.h"
#include "clinicalimage/longitudinal/dental_normalization.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::clinicalimage::classify {
namespace {

constexpr std::chrono::seconds kClassificationTimeout{60};

// The provider's own words never reach an error: they may quote the key.
// The failures name the service that was asked.
agent::AnswerWording WordingFor(const std::string& service) {
  return {
      .request = service + " image classification request",
      .unreadable = "decode " + service + " image classification response",
      .refused = service + " image classification API HTTP",
      .refused_with_status = true,
      .no_answer = "classification returned no candidate",
  };
}

// Four lines: the task and the answer's shape, the dimensions, the rules,
// and the label the file name follows.
std::string Instruction(const ClassificationInput& input) {
  std::string dimensions;
  for (std::string_view dimension : classificationDimensions()) {
    if (!dimensions.empty()) dimensions += ", ";
    dimensions += dimension;
  }
  std::string text =
      "Analyse this clinical photo as a metadata proposal for filing and comparing images, "
      "not as a diagnosis. Answer with JSON only: {\"assertions\":[{\"dimension\":\"\","
      "\"raw_wording\":\"\",\"normalized_value\":\"\",\"confidence\":0}],"
      "\"clarification\":\"\"}.\n";
  text += "Use only these independent dimensions: " + dimensions + ".\n";
  text +=
      "Copy the patient's wording verbatim into raw_wording when it supports an assertion; "
      "give normalized values in English; never state a diagnosis as fact, suspected_condition "
      "is always tentative; leave out dimensions the image does not support; keep confidence "
      "between 0 and 1; ask at most one clarification question, only when an ambiguity "
      "materially affects clinical filing; do not force an old left-leg category.\n";
  text += "Original filename: ";
  text += input.OriginalFilename;
  text += "\nPatient description: ";
  text += input.PatientDescription;
  text +=
      "\nExisting clinical context (may be incomplete; never override the image or patient "
      "wording): ";
  text += input.ExistingContext;
  return text;
}

// Models sometimes wrap the JSON in a Markdown code fence.
std::string StripCodeFence(std::string text) {
  if (text.starts_with("```json")) text.erase(0, 7);
  if (text.starts_with("```")) text.erase(0, 3);
  if (text.ends_with("```")) text.erase(text.size() - 3);
  return TrimSpace(text);
}

}  // namespace

OpenAIClinicalClassifier::OpenAIClinicalClassifier(OpenAIClassifierOptions options)
    : options_(std::move(options)) {}

OpenAIClinicalClassifier::OpenAIClinicalClassifier(
    std::shared_ptr<const agent::StructuredAnswers> answers, std::string service, std::string model)
    : answers_(std::move(answers)), service_(std::move(service)), model_(std::move(model)) {}

std::string OpenAIClinicalClassifier::Identity() const {
  if (answers_ != nullptr) return service_ + ":" + model_;
  return "OpenAI:" + agent::ModelOrDefault(options_.Model, kDefaultImageModel);
}

Result<ClassificationProposal> OpenAIClinicalClassifier::Propose(
    const Context& ctx, const ClassificationInput& input) const {
  const std::string key = TrimSpace(options_.APIKey);
  if (key.empty() && answers_ == nullptr) return Error("OpenAI API key is not configured");
  // Sent at the size high detail uses; the derivative on disk stays as it is.
  Result<convert::ModelPhoto> image =
      convert::LoadModelPhoto(input.ImagePath, convert::PhotoReader::kOpenAI);
  if (!image) return image.error();
  // The instruction spells out the answer's shape: no schema is sent.
  const agent::StructuredQuestion question = {
      .system_prompt = "",
      .user_text = Instruction(input),
      .image = agent::QuestionImage{.media_type = std::move(image->media_type),
                                    .bytes = std::move(image->data)},
      .schema_name = "",
      .schema = {},
      .wording = WordingFor(answers_ != nullptr ? service_ : "OpenAI")};
  std::string service = service_;
  std::string model = model_;
  Result<std::string> candidate = [&]() -> Result<std::string> {
    if (answers_ != nullptr) return answers_->Answer(ctx, question);
    agent::OpenAIStructuredOptions options =
        agent::OpenAIStructuredOptionsFor(options_, key, agent::OpenAIInterface::kResponses,
                                          kClassificationTimeout, kDefaultImageModel);
    service = "OpenAI";
    model = options.model;
    options.reasoning_effort = "medium";
    return agent::OpenAIStructuredAnswers(std::move(options)).Answer(ctx, question);
  }();
  if (!candidate) return candidate.error();
  Result<ClassificationProposal> decoded = DecodeProposal(StripCodeFence(std::move(*candidate)));
  if (!decoded) return decoded.error().Wrap("decode classification proposal");

  ClassificationProposal proposal = longitudinal::normalizeDentalProposal(std::move(*decoded));
  proposal.ModelName = service;
  proposal.ModelVersion = model;
  CORVANE_RETURN_IF_ERROR(validateProposal(proposal));
  return proposal;
}

}  // namespace corvane::clinicalimage::classify
