#include "agent/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/engine_fixture.h"
#include "agent/provider_error.h"
#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

TEST(RazoraEngineTest, RoutesEachTurnByProviderAndModel) {
  struct Case {
    std::string provider;
    std::string model;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // Claude is tested before OpenAI, Ollama before both.
      {"Anthropic", "gpt-4o", "from claude"},
      {"", "Claude-Opus", "from claude"},
      {"", "o1-mini", "from openai"},
      {"openai", "", "from openai"},
      {"", "GPT-5.6-luna", "from openai"},
      {"gemini", "ollama-mistral", "from ollama"},
      {"OLLAMA", "gpt-4o", "from ollama"},
      {"gemini", "", "from gemini"},
      {"", "", "from gemini"},
  };
  Providers providers(GeminiText("from gemini"));
  ASSERT_TRUE(providers.ok());
  for (const Case& c : cases) {
    auto engine = providers.Engine();
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), "hello", {}, "",
                                                         c.provider, c.model);
    ASSERT_TRUE(answer) << c.provider << "/" << c.model << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << c.provider << "/" << c.model;
  }
  ASSERT_EQ(providers.RequestCount(), cases.size());

  // Each adapter got the engine's key and prompt; Ollama gets llama3, the
  // prompt as its system message and the turn.
  const FakeRequest claude = providers.claude->requests().front();
  EXPECT_EQ(claude.Header("x-api-key"), "anthropic-key");
  EXPECT_EQ(Body(claude)["system"], kSystemPrompt);
  EXPECT_EQ(Body(claude)["messages"].size(), 1u);
  EXPECT_EQ(providers.openai->requests().front().Header("Authorization"), "Bearer openai-key");
  EXPECT_EQ(Body(providers.openai->requests().front())["model"], "o1-mini");
  const Ordered ollama = Body(providers.ollama->requests().front());
  EXPECT_EQ(ollama["model"], "llama3");
  EXPECT_EQ(ollama["messages"], Ordered::parse(R"([{"role":"system","content":"SYSTEM PROMPT"},
                               {"role":"user","content":"hello"}])"));
  // An empty model name means the engine's default.
  EXPECT_EQ(providers.gemini->requests().front().target, kChatPath);
}

TEST(RazoraEngineTest, RefusesTurnsBeforeAnyRequest) {
  testing::TempDir dir;
  const std::string missing = dir.Sub("gone.jpg");
  const std::string not_photo = dir.Sub("notes.jpg");
  testing::WriteTextFile(not_photo, "JPEGDATA");
  struct Case {
    std::string query;
    std::vector<std::string> photos;
    std::string provider;
    std::string model;
    std::string gemini_key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Can you pip install numpy?",
       {},
       "openai",
       "",
       "gemini-key",
       "[PRE-EXECUTION HALT]: Tool call blocked by System Architect rules! Command contains "
       "'pip'. Python/Pip usage is strictly forbidden. All tools must be executed via compiled "
       "binaries of the system or standard shell utilities."},
      {"hello", {}, "gemini", "models/gemini-pro", "gemini-key", "invalid Gemini model"},
      {"hello",
       {not_photo},
       "anthropic",
       "",
       "gemini-key",
       "failed to load image '" + not_photo +
           "': photo of type \"text/plain; charset=utf-8\" cannot be sent to the model"},
      {"hello",
       {missing},
       "openai",
       "",
       "gemini-key",
       "failed to load image '" + missing + "': open " + missing + ": no such file or directory"},
      {"hello", {}, "", "", "", "failed to create HTTP request: Gemini API key is not configured"},
      {"hello", {}, "", "", " ", "failed to create HTTP request: Gemini API key is not configured"},
  };
  Providers providers(GeminiText("unexpected"));
  ASSERT_TRUE(providers.ok());
  for (const Case& c : cases) {
    auto engine = providers.Engine(c.gemini_key);
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), c.query, c.photos,
                                                         kRecording, c.provider, c.model);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_TRUE(engine->History().empty()) << c.error;
  }
  EXPECT_EQ(providers.RequestCount(), 0u);
}

// The guard reads the patient's words, not the internal blocks after them: a
// supplement in the journal context ("piperine" holds "pip") used to block
// every later turn.
TEST(RazoraEngineTest, TheToolGuardReadsOnlyThePatientsWords) {
  Providers providers(GeminiText("Rest the knee."));
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  const std::string journal =
      "\n\n[INTERNAL VERIFIED JOURNAL CONTEXT - rolling window 2026-12-08 through 2026-12-15] "
      "medication: piperine 10 mg daily";
  auto answered = engine->CallUniversalProviderWithAudio(
      Context::Background(), "How is my knee today?" + journal, {}, "", "gemini", "");
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(*answered, "Rest the knee.");

  auto refused = engine->CallUniversalProviderWithAudio(
      Context::Background(), "Should I keep taking piperine?" + journal, {}, "", "gemini", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Command contains 'pip'"), std::string::npos);
  EXPECT_EQ(providers.RequestCount(), 1u);
}

// A declined turn leaves the history as it was, so the next request carries
// only real exchanges and never an empty or null message.
TEST(RazoraEngineTest, DeclinedTurnsStayOutOfTheHistory) {
  struct Case {
    const char* provider;
    FakeResponse declined;
  };
  const std::vector<Case> cases = {
      {"openai", fakes::OpenAIRefusal("I can't help with that.")},
      {"anthropic", fakes::AnthropicRefusal()},
      {"gemini", fakes::GeminiWithheld("SAFETY")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    auto calls = std::make_shared<int>(0);
    const FakeResponse declined = c.declined;
    const std::string provider = c.provider;
    auto answer_after = [calls, declined, provider](const FakeRequest&) {
      if ((*calls)++ == 0) return declined;
      if (provider == "openai") return fakes::OpenAIText("Rest the leg.");
      if (provider == "anthropic") {
        return Json(
            R"({"content":[{"type":"text","text":"Rest the leg."}],"stop_reason":"end_turn"})");
      }
      return GeminiText("Rest the leg.");
    };
    Providers providers(answer_after);
    providers.openai = Start(answer_after);
    providers.claude = Start(answer_after);
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();

    auto refused = engine->CallUniversalProviderWithAudio(Context::Background(), "first", {}, "",
                                                          c.provider, "");
    ASSERT_FALSE(refused);
    ASSERT_NE(ProviderErrorOf(refused.error()), nullptr);
    EXPECT_EQ(ProviderErrorOf(refused.error())->problem, ProviderProblem::kDeclined);
    EXPECT_TRUE(engine->History().empty());

    auto answered = engine->CallUniversalProviderWithAudio(Context::Background(), "second", {}, "",
                                                           c.provider, "");
    ASSERT_TRUE(answered) << answered.error().message();
    EXPECT_EQ(*answered, "Rest the leg.");
    ASSERT_EQ(engine->History().size(), 2u);

    const fakes::FakeServer& server = provider == "openai"      ? *providers.openai
                                      : provider == "anthropic" ? *providers.claude
                                                                : *providers.gemini;
    const std::string body = server.requests().back().body;
    EXPECT_EQ(body.find("first"), std::string::npos) << body;
    EXPECT_EQ(body.find("null"), std::string::npos) << body;
    EXPECT_EQ(body.find("\"content\":\"\""), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace corvane::agent
