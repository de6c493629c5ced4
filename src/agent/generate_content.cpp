#include "agent/generate_content.h"

#include <utility>

#include "core/json.h"

namespace corvane::agent {

std::string GenerateContentRequest::Encode() const {
  json::OrderedJson out = json::OrderedJson::object();
  if (SystemInstruction) {
    json::OrderedJson parts = json::OrderedJson::array();
    for (const Part& part : *SystemInstruction) parts.push_back(part.ToJson());
    json::OrderedJson instruction = json::OrderedJson::object();
    instruction["parts"] = std::move(parts);
    out["system_instruction"] = std::move(instruction);
  }
  json::OrderedJson contents = json::OrderedJson::array();
  for (const Content& content : Contents) contents.push_back(content.ToJson());
  out["contents"] = std::move(contents);
  return json::Encode(out);
}

Result<GenerateContentResponse> DecodeGenerateContentResponse(std::string_view body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();

  GenerateContentResponse response;
  Status status =
      json::DecodeValue(*document, json::DecodeMode::kLenient, [&](json::ObjectReader& r) {
        r.ObjectList("candidates", &response.Candidates,
                     [](json::ObjectReader& candidate, GenerateContentResponse::Candidate& out) {
                       candidate.Object("content", [&out](json::ObjectReader& content) {
                         content.ObjectList("parts", &out.PartTexts,
                                            [](json::ObjectReader& part, std::string& text) {
                                              part.Field("text", &text);
                                            });
                       });
                     });
        // A null "error" counts as no error, like an absent one.
        r.Object("error", [&response](json::ObjectReader& e) {
          GenerateContentResponse::APIError error =
              response.Error.value_or(GenerateContentResponse::APIError{});
          e.Field("code", &error.Code).Field("message", &error.Message);
          response.Error = std::move(error);
        });
      });
  if (!status) return status.error();
  return response;
}

}  // namespace corvane::agent
