#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_fixture.h"

namespace corvane::agent {
namespace {

// A turn on Ollama carries the conversation so far (a local physician that
// forgets it is no physician), with the configured local model.
TEST(RazoraEngineLocalTest, OllamaTurnsCarryTheConversationAndTheLocalModel) {
  Providers providers(GeminiText("from gemini"));
  ASSERT_TRUE(providers.ok());
  RazoraEngineOptions options = providers.Options();
  options.ollama_model = "qwen2.5:7b";
  auto engine = NewRazoraEngine(std::move(options));
  const std::vector<EarlierTurn> earlier = {{"user", "My knee hurts.", {}},
                                            {"model", "Since when?", {}}};
  auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), "Since Monday.", {},
                                                       "", "ollama", "llama3", nullptr, &earlier);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "from ollama");
  ASSERT_EQ(providers.ollama->requests().size(), 1u);
  const Ordered body = Body(providers.ollama->requests().front());
  EXPECT_EQ(body["model"], "qwen2.5:7b");
  EXPECT_EQ(body["messages"], Ordered::parse(R"([
      {"role":"system","content":"SYSTEM PROMPT"},
      {"role":"user","content":"My knee hurts."},
      {"role":"assistant","content":"Since when?"},
      {"role":"user","content":"Since Monday."}])"));
}

// In local mode every turn goes to Ollama whatever the page names, the
// sanitising too, and Gemini is never asked to transcribe: nothing reaches
// the cloud services even though each has a key.
TEST(RazoraEngineLocalTest, LocalModeSendsNothingToTheCloud) {
  Providers providers(GeminiText("from gemini"));
  ASSERT_TRUE(providers.ok());
  RazoraEngineOptions options = providers.Options();
  options.local_only = true;
  auto engine = NewRazoraEngine(std::move(options));
  struct Case {
    const char* provider;
    const char* model;
  };
  const Case cases[] = {{"anthropic", "opus"}, {"openai", "gpt-4o"}, {"gemini", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + "/" + c.model);
    EXPECT_TRUE(engine->RoutesToOllama(c.provider, c.model));
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), "hello", {},
                                                         kRecording, c.provider, c.model);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "from ollama");
  }
  auto sanitized = engine->SanitizeUserInput(Context::Background(), "um my knee hurts", "");
  ASSERT_TRUE(sanitized) << sanitized.error().message();
  EXPECT_EQ(*sanitized, "from ollama");
  EXPECT_FALSE(engine->SanitizeUserInput(Context::Background(), "", kRecording));
  EXPECT_FALSE(engine->TranscribeAudio(Context::Background(), kRecording));
  EXPECT_FALSE(engine->CallGemini(Context::Background(), ""));

  EXPECT_TRUE(providers.gemini->requests().empty());
  EXPECT_TRUE(providers.claude->requests().empty());
  EXPECT_TRUE(providers.openai->requests().empty());
  const auto local = providers.ollama->requests();
  ASSERT_EQ(local.size(), std::size(cases) + 1);
  // The sanitising instruction goes with the patient's text.
  const std::string sanitizing = Body(local.back())["messages"][0]["content"];
  EXPECT_TRUE(sanitizing.starts_with("User Input Text: um my knee hurts")) << sanitizing;
  EXPECT_NE(sanitizing.find("Markdown"), std::string::npos);
}

}  // namespace
}  // namespace corvane::agent
