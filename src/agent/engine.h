#ifndef CORVANE_AGENT_ENGINE_H_
#define CORVANE_AGENT_ENGINE_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context_budget.h"
#include "agent/conversation.h"
#include "agent/generate_content.h"
#include "agent/photo_preparer.h"
#include "agent/provider_endpoints.h"
#include "agent/stream/answer_sink.h"
#include "core/context.h"
#include "core/result.h"
#include "core/shared_text.h"
#include "net/client.h"

namespace corvane::agent {

class RecordIndex;

// Every Gemini call of the engine (chat turns, transcription, sanitising)
// is bounded by this.
inline constexpr std::chrono::seconds kGeminiTimeout{90};

// A turn of a kept conversation, read back as history: "user" or "model",
// the words, and the photos that went with them (files to prepare again).
struct EarlierTurn {
  std::string role;
  std::string text;
  std::vector<std::string> image_paths;
};

// Everything an engine is built with; read-only once the engine exists.
struct RazoraEngineOptions {
  std::string APIKey;  // Gemini
  // The default Gemini model the engine starts with; see SetModel.
  std::string Model;
  SharedText SystemPrompt;  // sent with every turn
  // Passed to the adapters; empty lets them use the environment's key.
  std::string AnthropicAPIKey;
  std::string OpenAIAPIKey;
  ProviderEndpoints endpoints;
  // The records part of SystemPrompt, the photo summary at its end and the
  // index of the record files. Every turn fits the model's window: when the
  // records do not, the sections that best match the conversation go.
  // Without RecordsText the prompt always goes whole.
  SharedText records_text;
  std::string ImagesSummary;
  std::shared_ptr<const RecordIndex> Records;
  // Ollama's num_ctx as configured for its server; 0 for its default.
  int64_t ollama_context_tokens = 0;
  // The model on the Ollama server that answers a turn sent to Ollama: the
  // page's model names are not Ollama's.
  std::string ollama_model = "llama3";
  // Local mode: every turn goes to Ollama with ollama_model whatever
  // provider and model it names, sanitising goes there too, and nothing is
  // sent to Gemini (transcription is refused).
  bool local_only = false;
  // Prepares the photos of a turn; without it a turn with photos fails
  // before anything is sent.
  std::shared_ptr<const PhotoPreparer> photos;
};

// The local way of getting the physician's answer from a language model:
// one running conversation, routed turn by turn to Ollama, Claude, OpenAI or
// Gemini (the default), all of which see the whole conversation that fits
// their window.
//
// One engine serves the whole process. The conversation is shared, so chat
// turns are serialised: each CallUniversalProviderWithAudio runs alone from
// start to end, and overlapping turns wait. Transcription and sanitising
// touch no shared state and run at any time.
class RazoraEngine {
 public:
  // An engine with an empty conversation and a Gemini client with a 90 s
  // overall time-out.
  explicit RazoraEngine(RazoraEngineOptions options);

  RazoraEngine(const RazoraEngine&) = delete;
  RazoraEngine& operator=(const RazoraEngine&) = delete;

  // What the engine was built with. Its Model is the starting one; the one
  // in use is CurrentModel().
  const RazoraEngineOptions& options() const { return options_; }

  // The default Gemini model. /api/model replaces it while chats and the
  // status read it, so it is read and replaced as a whole.
  std::string CurrentModel() const;
  void SetModel(std::string model);

  // A copy of the conversation so far, oldest first.
  std::vector<Content> History() const;

  // One chat turn: text, a recording (data URL or bare Base64; empty for
  // none) and photos, routed by provider and model name. The history grows
  // by the user turn and the answer on success and is left unchanged on any
  // failure. What is sent fits the model's window and request-size limit:
  // the oldest exchanges are left out first. ctx is the chat request's: when it is cancelled (the
  // page went away), the provider call stops and the turn is rolled back; a turn still waiting for
  // an earlier one gives up. With a sink, the provider streams its answer
  // and each piece goes there as it arrives (see the adapters); the turn
  // still ends as above, so pieces of a turn that failed must be dropped.
  // With `earlier_turns` (a kept conversation's completed exchanges, oldest
  // first), the turn continues that conversation instead of the engine's;
  // their photos are prepared again for this turn's provider, and one that
  // can no longer be read is left out.
  Result<std::string> CallUniversalProviderWithAudio(
      const Context& ctx, std::string_view user_query, const std::vector<std::string>& image_paths,
      std::string_view base64_audio, std::string_view provider, std::string_view model,
      const AnswerSink& sink = nullptr, const std::vector<EarlierTurn>* earlier_turns = nullptr);

  // Whether a turn with this provider and model goes to the local Ollama
  // server (always, in local mode).
  bool RoutesToOllama(std::string_view provider, std::string_view model) const;

  // Gemini's answer to the conversation as it stands; an empty model means
  // CurrentModel(). Waits for a running turn. Refused in local mode.
  Result<std::string> CallGemini(const Context& ctx, std::string_view model);

  // A verbatim transcript of a recording, by Gemini.
  Result<std::string> TranscribeAudio(const Context& ctx, std::string_view base64_audio) const;

  // Raw text and/or a recording turned by Gemini into a clean English
  // Markdown summary of what the patient said. In local mode the local
  // chat model does it from the text alone.
  Result<std::string> SanitizeUserInput(const Context& ctx, std::string_view raw_text,
                                        std::string_view base64_audio) const;

 private:
  // Earlier turns as the conversation the provider reads.
  std::vector<Content> ContentsOf(const std::vector<EarlierTurn>& turns, PhotoReader reader) const;

  // Takes the turn lock into *turn, or gives up with ctx's error when ctx
  // ends first.
  Status LockTurn(const Context& ctx, std::unique_lock<std::timed_mutex>* turn);

  // The Gemini exchange of one turn; the turn lock is held.
  Result<std::string> CallGeminiLocked(const Context& ctx, std::string_view model,
                                       std::string_view system_prompt,
                                       const std::vector<Content>& contents,
                                       const AnswerSink& sink = nullptr);

  // The system prompt for a request whose records may take recordBytes,
  // chosen for the patient's words of this turn and the last ones.
  SharedText TurnPrompt(const std::vector<Content>& history, std::size_t record_bytes) const;

  // SanitizeUserInput in local mode: the text by the local chat model.
  Result<std::string> SanitizeLocally(const Context& ctx, std::string_view raw_text) const;

  // Sends a request body to gemini-flash-latest; errors come back unchanged
  // for the caller to word.
  Result<GenerateContentResponse> GenerateFlash(const Context& ctx, std::string body) const;

  const RazoraEngineOptions options_;
  net::Client http_;

  // Serialises chat turns; held for a whole turn, provider call included.
  std::timed_mutex turn_mu_;
  // Guards history_ for short copies and changes. Only the holder of
  // turn_mu_ changes history_, so it may read it without this lock.
  mutable std::mutex history_mu_;
  std::vector<Content> history_;

  mutable std::mutex model_mu_;
  std::string model_;
};

// The same engine, owned by the caller.
std::unique_ptr<RazoraEngine> NewRazoraEngine(RazoraEngineOptions options);

// The provider that reads the photos of a turn with this provider and model,
// routed as CallUniversalProviderWithAudio routes the turn (the consultation
// service forwards to the same one).
PhotoReader PhotoReaderForTurn(std::string_view provider, std::string_view model);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_ENGINE_H_
