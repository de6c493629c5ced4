#include "clinicalimage/classify/openai_clinical_classifier.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "agent/provider_endpoints.h"
#include "clinicalimage/classify/proposal_json.h"
#include "clinicalimage/classify/proposal_validation.h"
#include "clinicalimage/convert/model_photo.h"
#include "clinicalimage/longitudinal/dental_normalization.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::clinicalimage::classify {
namespace {

constexpr std::chrono::seconds kClassificationTimeout{60};

// The parts of a responses answer we read: output[].content[].text.
struct OutputPart {
  std::string Text;
};

struct OutputItem {
  std::vector<OutputPart> Content;
};

std::string ModelInUse(const std::string& configured) {
  std::string model = TrimSpace(configured);
  return model.empty() ? std::string(kDefaultImageModel) : model;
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

std::string RequestBody(const std::string& model, const std::string& instruction,
                        const convert::ModelPhoto& image) {
  // json::Json writes its keys in alphabetical order.
  json::Json text_part = json::Json::object();
  text_part["type"] = "input_text";
  text_part["text"] = instruction;
  json::Json image_part = json::Json::object();
  image_part["type"] = "input_image";
  std::string data_url = "data:" + image.media_type + ";base64,";
  Base64Append(image.data, &data_url);
  image_part["image_url"] = std::move(data_url);
  image_part["detail"] = "high";
  json::Json message = json::Json::object();
  message["role"] = "user";
  // Pushed, not listed: an initializer list would copy the photo.
  json::Json content = json::Json::array();
  content.push_back(std::move(text_part));
  content.push_back(std::move(image_part));
  message["content"] = std::move(content);
  json::Json reasoning = json::Json::object();
  reasoning["effort"] = "medium";
  json::Json body = json::Json::object();
  body["model"] = model;
  json::Json input = json::Json::array();
  input.push_back(std::move(message));
  body["input"] = std::move(input);
  body["reasoning"] = std::move(reasoning);
  return json::Encode(body);
}

Result<std::vector<OutputItem>> DecodeOutput(std::string_view body) {
  Result<json::OrderedJson> document = json::ParseDocument(body);
  if (!document) return document.error();
  std::vector<OutputItem> output;
  Status decoded =
      json::DecodeValue(*document, json::DecodeMode::kLenient, [&](json::ObjectReader& r) {
        r.ObjectList("output", &output, [](json::ObjectReader& item, OutputItem& out) {
          item.ObjectList("content", &out.Content, [](json::ObjectReader& part, OutputPart& p) {
            part.Field("text", &p.Text);
          });
        });
      });
  if (!decoded) return decoded.error();
  return output;
}

// The first text that is not blank, trimmed; empty when there is none.
std::string FirstText(const std::vector<OutputItem>& output) {
  for (const OutputItem& item : output) {
    for (const OutputPart& part : item.Content) {
      std::string text = TrimSpace(part.Text);
      if (!text.empty()) return text;
    }
  }
  return "";
}

// Models sometimes wrap the JSON in a Markdown code fence.
std::string StripCodeFence(std::string text) {
  if (text.starts_with("```json")) text.erase(0, 7);
  if (text.starts_with("```")) text.erase(0, 3);
  if (text.ends_with("```")) text.erase(text.size() - 3);
  return TrimSpace(text);
}

}  // namespace

std::string OpenAIClinicalClassifier::Identity() const { return "OpenAI:" + ModelInUse(Model); }

Result<ClassificationProposal> OpenAIClinicalClassifier::Propose(
    const Context& ctx, const ClassificationInput& input) const {
  const std::string key = TrimSpace(APIKey);
  if (key.empty()) return Error("OpenAI API key is not configured");
  // Sent at the size high detail uses; the derivative on disk stays as it is.
  Result<convert::ModelPhoto> image =
      convert::LoadModelPhoto(input.ImagePath, convert::PhotoReader::kOpenAI);
  if (!image) return image.error();
  const std::string model = ModelInUse(Model);

  net::Request request;
  request.method = "POST";
  request.url =
      Endpoint.empty() ? agent::ProviderEndpoints{}.OpenAIBaseURL + "/responses" : Endpoint;
  request.headers = {
      {"Authorization", "Bearer " + key},
      {"Content-Type", "application/json"},
  };
  request.body = RequestBody(model, Instruction(input), *image);

  std::optional<net::Client> own_client;
  const net::Client* client = HTTPClient.get();
  if (client == nullptr) {
    net::ClientOptions options;
    options.timeout = kClassificationTimeout;
    options.max_response_bytes = net::kMaxModelAnswerBytes;
    client = &own_client.emplace(options);
  }
  Result<net::Response> reply = client->Do(ctx, request);
  // A failed read (an over-long answer) is returned as it is.
  if (!reply && reply.error().Is(ErrorKind::kTooLarge)) return reply.error();
  if (!reply) return reply.error().Wrap("OpenAI image classification request");
  // The provider's error body is not passed on.
  if (reply->status < 200 || reply->status > 299) {
    return Error("OpenAI image classification API HTTP " + std::to_string(reply->status));
  }

  Result<std::vector<OutputItem>> output = DecodeOutput(reply->body);
  if (!output) return output.error().Wrap("decode OpenAI image classification response");
  std::string candidate = FirstText(*output);
  if (candidate.empty()) return Error("classification returned no candidate");
  Result<ClassificationProposal> decoded = DecodeProposal(StripCodeFence(std::move(candidate)));
  if (!decoded) return decoded.error().Wrap("decode classification proposal");

  ClassificationProposal proposal = longitudinal::normalizeDentalProposal(std::move(*decoded));
  proposal.ModelName = "OpenAI";
  proposal.ModelVersion = model;
  CORVANE_RETURN_IF_ERROR(validateProposal(proposal));
  return proposal;
}

}  // namespace corvane::clinicalimage::classify
