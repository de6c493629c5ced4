// Voice transcription and input sanitising: one-off Gemini calls beside the
// conversation, which they neither read nor change.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/data_url.h"
#include "agent/engine.h"
#include "agent/gemini_request.h"
#include "agent/providers.h"
#include "core/strings.h"

namespace corvane::agent {

namespace {

// A fast model serves these whatever the chat model is.
constexpr std::string_view kFlashModel = "gemini-flash-latest";

constexpr std::string_view kTranscriptionInstruction =
    "Transcribe this audio message verbatim in the language spoken. Output ONLY the spoken text "
    "transcript without any comments.";

constexpr std::string_view kSanitizingInstruction =
    "You are Dr. Corvane. Process the user's raw voice or text input: transcribe the audio if "
    "present, remove filler words ('um', 'uh', 'like', 'ну', 'короче'), extract the core "
    "clinical facts and medical details, then output a clean, canonical English Markdown "
    "document summarising the patient's statement.";

Part AudioPart(std::string_view base64_audio) {
  DataURLParts audio = parseBase64DataURL(base64_audio, "audio/webm");
  return Part::FromInlineData(std::move(audio.mime_type), std::move(audio.payload));
}

std::string OneUserTurn(std::vector<Part> parts) {
  GenerateContentRequest request;
  request.Contents.push_back(Content{"user", std::move(parts)});
  return request.Encode();
}

// The trimmed text of the first candidate's first part, if there is one.
std::optional<std::string> FirstText(const GenerateContentResponse& response) {
  if (response.Candidates.empty() || response.Candidates.front().part_texts.empty()) {
    return std::nullopt;
  }
  return TrimSpace(response.Candidates.front().part_texts.front());
}

}  // namespace

Result<GenerateContentResponse> RazoraEngine::GenerateFlash(const Context& ctx,
                                                            std::string body) const {
  auto url = Endpoint(options_.endpoints, kFlashModel, "generateContent");
  if (!url) return url.error();
  auto request = NewRequest("POST", std::move(*url), options_.APIKey, std::move(body));
  if (!request) return request.error();
  return SendGemini(ctx, http_, options_.endpoints, *request);
}

Result<std::string> RazoraEngine::TranscribeAudio(const Context& ctx,
                                                  std::string_view base64_audio) const {
  if (options_.local_only) return Error("Gemini does not transcribe recordings in local mode");
  if (base64_audio.empty() || options_.APIKey.empty()) {
    return Error("no audio or missing API key for transcription");
  }
  std::vector<Part> parts;
  parts.push_back(AudioPart(base64_audio));
  parts.push_back(Part::FromText(std::string(kTranscriptionInstruction)));

  auto response = GenerateFlash(ctx, OneUserTurn(std::move(parts)));
  if (!response) return response.error();
  if (response->Error) {
    return GeminiAPIFailure("transcription error: " + response->Error->Message, *response->Error,
                            options_.APIKey);
  }
  // Silence may give an empty transcript; that is an answer, not a failure.
  std::optional<std::string> text = FirstText(*response);
  if (!text) return Error("empty transcript");
  return *text;
}

Result<std::string> RazoraEngine::SanitizeUserInput(const Context& ctx, std::string_view raw_text,
                                                    std::string_view base64_audio) const {
  if (options_.local_only) return SanitizeLocally(ctx, raw_text);
  std::vector<Part> parts;
  if (!raw_text.empty())
    parts.push_back(Part::FromText("User Input Text: " + std::string(raw_text)));
  if (!base64_audio.empty()) parts.push_back(AudioPart(base64_audio));
  parts.push_back(Part::FromText(std::string(kSanitizingInstruction)));

  // No key check here: NewRequest refuses a missing key.
  auto response = GenerateFlash(ctx, OneUserTurn(std::move(parts)));
  if (!response) return response.error();
  if (response->Error) {
    return GeminiAPIFailure("sanitization error: " + response->Error->Message, *response->Error,
                            options_.APIKey);
  }
  auto text = GeminiAnswerText(*response, "empty sanitization output");
  if (!text) return text.error();
  return TrimSpace(*text);
}

Result<std::string> RazoraEngine::SanitizeLocally(const Context& ctx,
                                                  std::string_view raw_text) const {
  // The local chat model reads text only; a recording must be transcribed
  // (or typed) first.
  if (TrimSpace(raw_text).empty()) {
    return Error("the local model cannot sanitise a recording: transcribe it first");
  }
  std::vector<Content> turn = {
      Content{"user",
              {Part::FromText("User Input Text: " + std::string(raw_text) + "\n\n" +
                              std::string(kSanitizingInstruction))}}};
  auto text = CallOllama(ctx, options_.endpoints, options_.ollama_model, "", turn);
  if (!text) return text.error();
  return TrimSpace(*text);
}

}  // namespace corvane::agent
