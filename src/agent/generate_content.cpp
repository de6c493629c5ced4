#include "agent/generate_content.h"

#include <utility>

#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {

namespace {

bool HasContent(const Part& part) {
  return !TrimSpace(part.Text).empty() || (part.InlineData && !part.InlineData->Data.empty());
}

}  // namespace

std::string GenerateContentRequest::Encode() const {
  json::OrderedJson out = json::OrderedJson::object();
  if (SystemInstruction) {
    json::OrderedJson parts = json::OrderedJson::array();
    for (const Part& part : *SystemInstruction) {
      if (HasContent(part)) parts.push_back(part.ToJson());
    }
    if (!parts.empty()) {
      json::OrderedJson instruction = json::OrderedJson::object();
      instruction["parts"] = std::move(parts);
      out["system_instruction"] = std::move(instruction);
    }
  }
  json::OrderedJson contents = json::OrderedJson::array();
  for (const Content& content : Contents) {
    Content kept{content.Role, {}};
    for (const Part& part : content.Parts) {
      if (HasContent(part)) kept.Parts.push_back(part);
    }
    if (!kept.Parts.empty()) contents.push_back(kept.ToJson());
  }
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
                       candidate.Field("finishReason", &out.finish_reason)
                           .Field("finishMessage", &out.finish_message);
                       candidate.Object("content", [&out](json::ObjectReader& content) {
                         content.ObjectList("parts", &out.part_texts,
                                            [](json::ObjectReader& part, std::string& text) {
                                              part.Field("text", &text);
                                            });
                       });
                     });
        r.Object("promptFeedback", [&response](json::ObjectReader& feedback) {
          feedback.Field("blockReason", &response.block_reason)
              .Field("blockReasonMessage", &response.block_reason_message);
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
