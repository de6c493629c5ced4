#include "agent/openai_transcription.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "agent/data_url.h"
#include "agent/provider_error.h"
#include "agent/provider_key.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/strings.h"
#include "net/url.h"

namespace corvane::agent {
namespace {

constexpr std::chrono::seconds kTranscriptionTimeout{45};
constexpr const char* kTranscriptionModel = "gpt-transcribe";
constexpr const char* kTranscriptionLanguage = "ru";

// Patients speak Russian mixed with English names of models, drugs and
// products; without guidance those come back transliterated or guessed.
constexpr const char* kTranscriptionPrompt =
    "The speaker is a patient talking to a physician. The primary language is Russian, with "
    "natural English code-switching. Preserve dosages, food amounts, dates, symptoms, "
    "medication names and the patient's exact meaning. Keep clearly spoken English words in "
    "Latin letters instead of forcing a Cyrillic transliteration. Known spellings: OpenAI, "
    "Anthropic, Claude, Gemini, Google, Ollama, GPT, Opus, Sonnet, Haiku, Corvane, Luna. When a "
    "sound clearly matches an English word rather than a valid Russian one, prefer the English "
    "spelling. Never invent a word when the audio is ambiguous or unclear.";

struct TranscriptionError {
  std::string Message;

  void Decode(json::ObjectReader& r) { r.Field("message", &Message); }
};

struct TranscriptionResponse {
  std::string Text;
  std::optional<TranscriptionError> failure;

  void Decode(json::ObjectReader& r) { r.Field("text", &Text).Object("error", &failure); }
};

// The service tells the format by the file name, so the extension must
// match the recording.
std::string AudioExtension(std::string_view mime_type) {
  const std::string type = ToLowerASCII(mime_type);
  if (type == "audio/mpeg" || type == "audio/mp3") return ".mp3";
  if (type == "audio/mp4" || type == "audio/m4a" || type == "audio/x-m4a") return ".m4a";
  if (type == "audio/ogg") return ".ogg";
  if (type == "audio/wav" || type == "audio/x-wav") return ".wav";
  return ".webm";
}

Result<TranscriptionResponse> DecodeTranscription(const std::string& body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();
  TranscriptionResponse response;
  CORVANE_RETURN_IF_ERROR(json::DecodeValue(*document, json::DecodeMode::kLenient, &response));
  return response;
}

}  // namespace

Result<std::string> TranscribeOpenAI(const Context& ctx, const ProviderEndpoints& endpoints,
                                     std::string_view apiKey, std::string_view base64_audio) {
  const std::string key = KeyOrEnvironment(apiKey, "OPENAI_API_KEY");
  if (key.empty()) {
    return MissingKey("OPENAI_API_KEY is not configured", "OpenAI", "OPENAI_API_KEY");
  }
  ModelClientOptions options;
  options.provider = "OpenAI";
  options.key_setting = "OPENAI_API_KEY";
  options.base_url = endpoints.openai_base_url + "/audio/transcriptions";
  options.key = key;
  options.headers = {{"Authorization", "Bearer " + key}};
  options.timeout = kTranscriptionTimeout;
  options.retry = endpoints.retry;
  options.connections = endpoints.connections;
  return transcribeOpenAIWithClient(ctx, ModelClient(std::move(options)), base64_audio);
}

Result<std::string> TranscribeLocally(const Context& ctx, const net::RetryPolicy& retry,
                                      std::string_view base_url, std::string_view base64_audio) {
  if (std::string refusal = LocalTranscriptionRefusal(base_url); !refusal.empty()) {
    return Error(std::move(refusal));
  }
  ModelClientOptions options;
  options.provider = "Local transcription server";
  options.base_url = std::string(base_url) + "/audio/transcriptions";
  options.timeout = kTranscriptionTimeout;
  options.retry = retry;
  return transcribeOpenAIWithClient(ctx, ModelClient(std::move(options)), base64_audio);
}

std::string LocalTranscriptionRefusal(std::string_view base_url) {
  if (base_url.empty()) {
    return "Dictation in local mode needs a local transcription server: set "
           "CORVANE_LOCAL_TRANSCRIPTION_URL";
  }
  // A recording is the patient's own voice: in local mode it never leaves
  // this computer, whatever the setting names.
  if (!net::IsLoopbackURL(base_url)) {
    return "Dictation in local mode needs a local transcription server: "
           "CORVANE_LOCAL_TRANSCRIPTION_URL must name this computer (127.0.0.1, ::1 or "
           "localhost)";
  }
  return "";
}

Result<std::string> transcribeOpenAIWithClient(const Context& ctx, const ModelClient& client,
                                               std::string_view base64_audio) {
  const DataURLParts recording = parseBase64DataURL(base64_audio, "audio/webm");
  auto audio = Base64Decode(recording.payload);
  if (!audio || audio->empty()) return Error("invalid audio recording");

  net::MultipartPart file;
  file.name = "file";
  file.value = std::move(*audio);
  file.filename = "corvane-voice" + AudioExtension(recording.mime_type);
  file.content_type = "application/octet-stream";
  net::Multipart parts = {
      std::move(file),
      {"model", kTranscriptionModel, std::nullopt, std::nullopt},
      {"language", kTranscriptionLanguage, std::nullopt, std::nullopt},
      {"prompt", kTranscriptionPrompt, std::nullopt, std::nullopt},
  };

  auto reply = client.PostMultipart(ctx, "", std::move(parts));
  // A failed read (an over-long answer) is returned as it is.
  if (!reply && reply.error().Is(ErrorKind::kTooLarge)) {
    return client.TransportFailure(reply.error());
  }
  if (!reply) return client.TransportFailure(reply.error().Wrap("OpenAI transcription HTTP error"));
  if (!IsSuccess(reply->status)) {
    // The error text stays generic; the detail holds the service's message
    // with the key removed.
    return client.HTTPFailure("OpenAI transcription request failed", *reply);
  }
  auto response = DecodeTranscription(reply->body);
  if (!response) return response.error().Wrap("failed to parse OpenAI transcription response");
  // The service's own message stays out: it may quote the key or the audio.
  if (response->failure) return Error("OpenAI transcription request failed");
  std::string transcript = TrimSpace(response->Text);
  if (transcript.empty()) return Error("empty OpenAI transcript");
  return transcript;
}

}  // namespace corvane::agent
