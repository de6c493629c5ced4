#include "agent/openai_structured_answers.h"

#include <optional>
#include <utility>
#include <vector>

#include "agent/provider_endpoints.h"
#include "core/base64.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

// The parts of a chat-completions answer we read, leniently.
struct ChatMessage {
  std::string Content;

  void Decode(json::ObjectReader& r) { r.Field("content", &Content); }
};

struct ChatChoice {
  ChatMessage Message;

  void Decode(json::ObjectReader& r) { r.Object("message", &Message); }
};

struct ChatError {
  std::string Message;

  void Decode(json::ObjectReader& r) { r.Field("message", &Message); }
};

struct ChatResponse {
  std::vector<ChatChoice> Choices;
  std::optional<ChatError> failure;

  void Decode(json::ObjectReader& r) {
    r.ObjectList("choices", &Choices).Object("error", &failure);
  }
};

// The parts of a responses answer we read: output[].content[].text.
struct OutputPart {
  std::string Text;
};

struct OutputItem {
  std::vector<OutputPart> Content;
};

std::string DataURL(const QuestionImage& image) {
  std::string url = "data:" + image.media_type + ";base64,";
  Base64Append(image.bytes, &url);
  return url;
}

std::string ChatBody(const std::string& model, const StructuredQuestion& question) {
  json::OrderedJson messages = json::OrderedJson::array();
  if (!question.system_prompt.empty()) {
    json::OrderedJson system = json::OrderedJson::object();
    system["role"] = "system";
    system["content"] = question.system_prompt;
    messages.push_back(std::move(system));
  }
  json::OrderedJson user = json::OrderedJson::object();
  user["role"] = "user";
  if (question.image) {
    json::OrderedJson text = json::OrderedJson::object();
    text["type"] = "text";
    text["text"] = question.user_text;
    json::OrderedJson image_url = json::OrderedJson::object();
    image_url["url"] = DataURL(*question.image);
    json::OrderedJson image = json::OrderedJson::object();
    image["type"] = "image_url";
    image["image_url"] = std::move(image_url);
    json::OrderedJson content = json::OrderedJson::array();
    content.push_back(std::move(text));
    content.push_back(std::move(image));
    user["content"] = std::move(content);
  } else {
    user["content"] = question.user_text;
  }
  messages.push_back(std::move(user));

  json::OrderedJson body = json::OrderedJson::object();
  body["model"] = model;
  body["messages"] = std::move(messages);
  if (!question.schema.IsEmpty()) {
    json::OrderedJson format = json::OrderedJson::object();
    format["name"] = question.schema_name;
    format["strict"] = true;
    json::Set(format, "schema", question.schema);
    json::OrderedJson response_format = json::OrderedJson::object();
    response_format["type"] = "json_schema";
    response_format["json_schema"] = std::move(format);
    body["response_format"] = std::move(response_format);
  }
  return json::Encode(body);
}

std::string ResponsesBody(const OpenAIStructuredOptions& options,
                          const StructuredQuestion& question) {
  // json::Json writes its keys in alphabetical order.
  json::Json content = json::Json::array();
  json::Json text_part = json::Json::object();
  text_part["type"] = "input_text";
  text_part["text"] = question.user_text;
  content.push_back(std::move(text_part));
  if (question.image) {
    json::Json image_part = json::Json::object();
    image_part["type"] = "input_image";
    image_part["image_url"] = DataURL(*question.image);
    image_part["detail"] = "high";
    content.push_back(std::move(image_part));
  }
  json::Json message = json::Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  json::Json input = json::Json::array();
  input.push_back(std::move(message));

  json::Json body = json::Json::object();
  body["model"] = options.model;
  body["input"] = std::move(input);
  if (!question.system_prompt.empty()) body["instructions"] = question.system_prompt;
  if (!options.reasoning_effort.empty()) {
    json::Json reasoning = json::Json::object();
    reasoning["effort"] = options.reasoning_effort;
    body["reasoning"] = std::move(reasoning);
  }
  if (!question.schema.IsEmpty()) {
    json::Json format = json::Json::object();
    format["type"] = "json_schema";
    format["name"] = question.schema_name;
    format["strict"] = true;
    json::Set(format, "schema", question.schema);
    json::Json text = json::Json::object();
    text["format"] = std::move(format);
    body["text"] = std::move(text);
  }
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

// A failed read (an over-long answer) is returned as it is.
Error RequestFailure(const Error& cause, const AnswerWording& wording) {
  if (cause.Is(ErrorKind::kTooLarge)) return cause;
  return cause.Wrap(wording.request);
}

Error Refused(const AnswerWording& wording, long status) {
  if (!wording.refused_with_status) return Error(wording.refused);
  return Error(wording.refused + " " + std::to_string(status));
}

}  // namespace

std::string ModelOrDefault(std::string_view configured, std::string_view default_model) {
  std::string model = TrimSpace(configured);
  return model.empty() ? std::string(default_model) : model;
}

OpenAIStructuredOptions OpenAIStructuredOptionsFor(const OpenAIAnswerSettings& settings,
                                                   const std::string& key,
                                                   OpenAIInterface interface,
                                                   std::chrono::seconds timeout,
                                                   std::string_view default_model) {
  const char* path = interface == OpenAIInterface::kResponses ? "/responses" : "/chat/completions";
  OpenAIStructuredOptions options;
  options.client.provider = "OpenAI";
  options.client.key_setting = "OPENAI_API_KEY";
  options.client.base_url =
      settings.Endpoint.empty() ? ProviderEndpoints{}.openai_base_url + path : settings.Endpoint;
  options.client.key = key;
  options.client.headers = {{"Authorization", "Bearer " + key}};
  options.client.timeout = timeout;
  options.client.retry = settings.retry;
  options.client.http = settings.HTTPClient;
  options.client.connections = settings.connections;
  options.interface = interface;
  options.model = ModelOrDefault(settings.Model, default_model);
  return options;
}

OpenAIStructuredAnswers::OpenAIStructuredAnswers(OpenAIStructuredOptions options)
    : options_(std::move(options)), client_(options_.client) {}

Result<std::string> OpenAIStructuredAnswers::Answer(const Context& ctx,
                                                    const StructuredQuestion& question) const {
  return options_.interface == OpenAIInterface::kResponses ? AnswerResponses(ctx, question)
                                                           : AnswerChat(ctx, question);
}

Result<std::string> OpenAIStructuredAnswers::AnswerChat(const Context& ctx,
                                                        const StructuredQuestion& question) const {
  const AnswerWording& wording = question.wording;
  auto reply = client_.PostJSON(ctx, "", ChatBody(options_.model, question));
  if (!reply) return RequestFailure(reply.error(), wording);

  ChatResponse response;
  auto document = json::ParseDocument(reply->body);
  if (!document) return document.error().Wrap(wording.unreadable);
  if (auto decoded = json::DecodeValue(*document, json::DecodeMode::kLenient, &response);
      !decoded) {
    return decoded.error().Wrap(wording.unreadable);
  }
  if (!IsSuccess(reply->status) || response.failure) return Refused(wording, reply->status);
  if (response.Choices.empty()) return Error(wording.no_answer);
  return std::move(response.Choices.front().Message.Content);
}

Result<std::string> OpenAIStructuredAnswers::AnswerResponses(
    const Context& ctx, const StructuredQuestion& question) const {
  const AnswerWording& wording = question.wording;
  auto reply = client_.PostJSON(ctx, "", ResponsesBody(options_, question));
  if (!reply) return RequestFailure(reply.error(), wording);
  if (!IsSuccess(reply->status)) return Refused(wording, reply->status);

  Result<std::vector<OutputItem>> output = DecodeOutput(reply->body);
  if (!output) return output.error().Wrap(wording.unreadable);
  for (const OutputItem& item : *output) {
    for (const OutputPart& part : item.Content) {
      std::string text = TrimSpace(part.Text);
      if (!text.empty()) return text;
    }
  }
  return Error(wording.no_answer);
}

}  // namespace corvane::agent
