#include "agent/engine.h"

#include <utility>

#include "agent/data_url.h"
#include "agent/gemini_request.h"
#include "agent/interceptor.h"
#include "agent/provider_error.h"
#include "agent/providers.h"
#include "agent/razora_prompt.h"
#include "core/base64.h"
#include "core/strings.h"

namespace corvane::agent {

namespace {

// How often a turn waiting for an earlier one looks at its own context.
constexpr std::chrono::milliseconds kTurnWaitSlice{100};

struct Classification {
  bool claude = false;
  bool openai = false;
  bool ollama = false;
};

Classification Classify(std::string_view provider, std::string_view model) {
  const std::string p = ToLowerASCII(provider);
  const std::string m = ToLowerASCII(model);
  Classification c;
  c.claude = p == "anthropic" || m.starts_with("claude");
  c.openai = p == "openai" || m.starts_with("gpt") || m.starts_with("o1");
  c.ollama = p == "ollama" || m.starts_with("ollama");
  return c;
}

// Claude and OpenAI take no audio, so they get the words of the recording
// as text beside it.
void AddTranscript(std::vector<Part>* parts, const std::string& transcript) {
  for (Part& part : *parts) {
    if (!part.Text.empty()) {
      part.Text += "\n[Voice Message Transcript]: " + transcript;
      return;
    }
  }
  parts->push_back(Part::FromText("🎤 Voice Message: " + transcript));
}

ModelFamily FamilyOf(const Classification& kind) {
  if (kind.ollama) return ModelFamily::kOllama;
  if (kind.claude) return ModelFamily::kClaude;
  if (kind.openai) return ModelFamily::kOpenAI;
  return ModelFamily::kGemini;
}

// User turns whose words choose the records besides the new one.
constexpr int kRecentUserTurns = 2;

net::ClientOptions GeminiClientOptions() {
  net::ClientOptions options;
  options.timeout = kGeminiTimeout;
  options.max_response_bytes = net::kMaxModelAnswerBytes;
  return options;
}

PhotoReader ReaderOf(const Classification& kind) {
  if (kind.ollama) return PhotoReader::kOllama;
  if (kind.claude) return PhotoReader::kAnthropic;
  if (kind.openai) return PhotoReader::kOpenAI;
  return PhotoReader::kGemini;
}

}  // namespace

PhotoReader PhotoReaderForTurn(std::string_view provider, std::string_view model) {
  return ReaderOf(Classify(provider, model));
}

bool RazoraEngine::RoutesToOllama(std::string_view provider, std::string_view model) const {
  return options_.local_only || Classify(provider, model).ollama;
}

RazoraEngine::RazoraEngine(RazoraEngineOptions options)
    : options_(std::move(options)), http_(GeminiClientOptions()), model_(options_.Model) {}

std::unique_ptr<RazoraEngine> NewRazoraEngine(RazoraEngineOptions options) {
  return std::make_unique<RazoraEngine>(std::move(options));
}

std::string RazoraEngine::CurrentModel() const {
  std::lock_guard<std::mutex> lock(model_mu_);
  return model_;
}

void RazoraEngine::SetModel(std::string model) {
  std::lock_guard<std::mutex> lock(model_mu_);
  model_ = std::move(model);
}

std::vector<Content> RazoraEngine::History() const {
  std::lock_guard<std::mutex> lock(history_mu_);
  return history_;
}

Status RazoraEngine::LockTurn(const Context& ctx, std::unique_lock<std::timed_mutex>* turn) {
  *turn = std::unique_lock<std::timed_mutex>(turn_mu_, std::defer_lock);
  // A turn may wait behind a long provider call; if its page goes away
  // meanwhile, it leaves the queue instead of running for nobody.
  for (;;) {
    if (auto err = ctx.Err()) return *err;
    if (turn->try_lock_for(kTurnWaitSlice)) return OkStatus();
  }
}

Result<std::string> RazoraEngine::CallUniversalProviderWithAudio(
    const Context& ctx, std::string_view user_query, const std::vector<std::string>& image_paths,
    std::string_view base64_audio, std::string_view provider, std::string_view model,
    const AnswerSink& sink, const std::vector<EarlierTurn>* earlier_turns) {
  // Only the patient's own words are screened: the journal context, events
  // and time notes that follow them quote what was logged earlier (a
  // supplement called piperine), and would block every later turn.
  CORVANE_RETURN_IF_ERROR(CheckToolCall(PatientWordsOf(user_query)));

  std::unique_lock<std::timed_mutex> turn;
  CORVANE_RETURN_IF_ERROR(LockTurn(ctx, &turn));
  // In local mode every turn is Ollama's, whatever the page named.
  const Classification kind =
      options_.local_only ? Classification{.ollama = true} : Classify(provider, model);
  const PhotoReader reader = ReaderOf(kind);
  if (earlier_turns != nullptr) {
    std::vector<Content> earlier = ContentsOf(*earlier_turns, reader);
    std::lock_guard<std::mutex> lock(history_mu_);
    history_ = std::move(earlier);
  }

  std::vector<Part> parts;
  if (!user_query.empty()) parts.push_back(Part::FromText(std::string(user_query)));
  if (!base64_audio.empty()) {
    DataURLParts audio = parseBase64DataURL(base64_audio, "audio/webm");
    parts.push_back(Part::FromInlineData(std::move(audio.mime_type), std::move(audio.payload)));
  }
  for (const std::string& path : image_paths) {
    Result<PreparedPhoto> photo = options_.photos ? options_.photos->Load(path, reader)
                                                  : Error("no photo preparer is configured");
    if (!photo) return photo.error().Wrap("failed to load image '" + path + "'");
    parts.push_back(Part::FromInlineData(std::move(photo->media_type), Base64Encode(photo->data)));
  }

  if (!base64_audio.empty() && (kind.claude || kind.openai)) {
    // Without a transcript the recording still goes along; those providers
    // then just do not hear it.
    auto transcript = TranscribeAudio(ctx, base64_audio);
    if (transcript && !transcript->empty()) AddTranscript(&parts, *transcript);
  }

  // No provider accepts an empty message, and one in the history would make
  // every later turn fail.
  if (parts.empty()) return Error("the message is empty");
  {
    std::lock_guard<std::mutex> lock(history_mu_);
    history_.push_back(Content{"user", std::move(parts)});
  }

  std::string model_name(model);
  if (kind.ollama) model_name = options_.ollama_model;
  if (kind.claude) model_name = MapClaudeModel(model);
  if (FamilyOf(kind) == ModelFamily::kGemini && model.empty()) model_name = CurrentModel();
  const ModelLimits limits =
      LimitsForModel(FamilyOf(kind), model_name, options_.ollama_context_tokens);
  const std::size_t records_size = options_.records_text.empty() ? 0 : options_.records_text.size();
  const Cost fixed = TextCost(options_.SystemPrompt.size() - records_size);

  // Ollama cuts an overlong prompt itself, so a turn that cannot fit its
  // window still goes, with no records and no earlier turns.
  const TurnBudget plan = PlanTurn(limits, fixed, records_size, history_);
  if (!plan.fits && !limits.truncates) {
    std::lock_guard<std::mutex> lock(history_mu_);
    history_.pop_back();
    return Error("the message and its attachments do not fit the model's context window");
  }
  const std::vector<Content> sent(
      history_.begin() + static_cast<std::ptrdiff_t>(plan.first_kept_turn), history_.end());
  const SharedText prompt = TurnPrompt(history_, plan.fits ? plan.record_bytes : 0);

  // Ollama is tested first, then Claude, then OpenAI: a turn can match more
  // than one family ("anthropic" with "gpt-4o" goes to Claude).
  Result<std::string> answer = [&]() -> Result<std::string> {
    if (kind.ollama) {
      return CallOllama(ctx, options_.endpoints, options_.ollama_model, prompt, sent, sink);
    }
    if (kind.claude) {
      return CallClaude(ctx, options_.endpoints, options_.AnthropicAPIKey, model, prompt, sent,
                        sink);
    }
    if (kind.openai) {
      return CallOpenAI(ctx, options_.endpoints, options_.OpenAIAPIKey, model, prompt, sent, sink);
    }
    return CallGeminiLocked(ctx, model, prompt, sent, sink);
  }();

  // The adapters refuse an empty answer; this keeps it out of the history
  // whatever a provider sent.
  if (answer && TrimSpace(*answer).empty()) answer = Error("the model's answer is empty");
  std::lock_guard<std::mutex> lock(history_mu_);
  if (!answer) {
    // The history keeps only completed exchanges.
    history_.pop_back();
    return answer.error();
  }
  history_.push_back(Content{"model", {Part::FromText(*answer)}});
  return answer;
}

std::vector<Content> RazoraEngine::ContentsOf(const std::vector<EarlierTurn>& turns,
                                              PhotoReader reader) const {
  std::vector<Content> contents;
  for (const EarlierTurn& turn : turns) {
    Content content{turn.role, {Part::FromText(turn.text)}};
    for (const std::string& path : turn.image_paths) {
      if (options_.photos == nullptr) break;
      if (Result<PreparedPhoto> photo = options_.photos->Load(path, reader)) {
        content.Parts.push_back(
            Part::FromInlineData(std::move(photo->media_type), Base64Encode(photo->data)));
      }
    }
    contents.push_back(std::move(content));
  }
  return contents;
}

Result<std::string> RazoraEngine::CallGemini(const Context& ctx, std::string_view model) {
  if (options_.local_only) return Error("Gemini is not used in local mode");
  std::unique_lock<std::timed_mutex> turn;
  CORVANE_RETURN_IF_ERROR(LockTurn(ctx, &turn));
  return CallGeminiLocked(ctx, model, options_.SystemPrompt, history_);
}

SharedText RazoraEngine::TurnPrompt(const std::vector<Content>& history,
                                    std::size_t record_bytes) const {
  if (options_.records_text.empty()) return options_.SystemPrompt;
  // The patient's words of the newest user turns, newest first.
  std::string query;
  int turns = 0;
  for (auto it = history.rbegin(); it != history.rend() && turns <= kRecentUserTurns; ++it) {
    if (it->Role != "user") continue;
    ++turns;
    for (const Part& part : it->Parts) {
      if (part.Text.empty()) continue;
      query += PatientWordsOf(part.Text);
      query += "\n";
      break;
    }
  }
  return FitSystemPrompt(options_.SystemPrompt, options_.records_text, options_.ImagesSummary,
                         options_.Records.get(), query, record_bytes);
}

Result<std::string> RazoraEngine::CallGeminiLocked(const Context& ctx, std::string_view model,
                                                   std::string_view system_prompt,
                                                   const std::vector<Content>& contents,
                                                   const AnswerSink& sink) {
  const std::string name = model.empty() ? CurrentModel() : std::string(model);

  GenerateContentRequest body;
  body.SystemInstruction = std::vector<Part>{Part::FromText(std::string(system_prompt))};
  body.Contents = contents;

  auto url = Endpoint(options_.endpoints, name, sink ? "streamGenerateContent" : "generateContent");
  if (!url) return url.error();
  if (sink) *url += "?alt=sse";
  auto request = NewRequest("POST", std::move(*url), options_.APIKey, body.Encode());
  if (!request) return request.error().Wrap("failed to create HTTP request");

  // The whole body arrives with the response, so a failed read shows up as
  // a failed exchange here.
  auto response = sink ? StreamGemini(ctx, http_, options_.endpoints, std::move(*request), sink)
                       : SendGemini(ctx, http_, options_.endpoints, *request);
  if (!response) return response.error();
  if (response->Error) {
    return GeminiAPIFailure("Gemini API error (" + std::to_string(response->Error->Code) +
                                "): " + response->Error->Message,
                            *response->Error, options_.APIKey);
  }
  return GeminiAnswerText(*response, "empty response candidate received from Gemini");
}

}  // namespace corvane::agent
