#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_fixture.h"

namespace corvane::agent {
namespace {

TEST(RazoraEngineTest, TranscribesRecordingsForProvidersWithoutAudio) {
  struct Case {
    std::string name;
    FakeResponse transcription;
    std::string provider;
    std::string query;
    Ordered user_parts;
  };
  const Ordered audio = InlinePart("audio/webm", "T2dnUw==");
  const std::vector<Case> cases = {
      {"voice only",
       GeminiText(" Болит голова \n"),
       "openai",
       "",
       {audio, TextPart("🎤 Voice Message: Болит голова")}},
      {"text and voice",
       GeminiText("Болит голова"),
       "anthropic",
       "Note:",
       {TextPart("Note:\n[Voice Message Transcript]: Болит голова"), audio}},
      {"failed transcription", Json(R"({"error":{"code":400,"message":"bad audio"}})"), "openai",
       "", Ordered::array({audio})},
      {"silent recording", GeminiText("   "), "openai", "", Ordered::array({audio})},
  };
  for (const Case& c : cases) {
    Providers providers(c.transcription);
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();
    auto answer = engine->CallUniversalProviderWithAudio(Context::Background(), c.query, {},
                                                         kRecording, c.provider, "");
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().message();
    ASSERT_EQ(providers.gemini->requests().size(), 1u) << c.name;
    EXPECT_EQ(providers.gemini->requests().front().target, kFlashPath) << c.name;
    ASSERT_EQ(engine->History().size(), 2u) << c.name;
    EXPECT_EQ(TurnJson(engine->History())[0]["parts"], c.user_parts) << c.name;
  }
}

TEST(TranscribeAudioTest, SendsTheRecordingWithTheInstruction) {
  Providers providers(GeminiText("  Колено болит третий день.\n"));
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  engine->SetModel("gemini-chat-model");  // transcription keeps its own model
  auto transcript = engine->TranscribeAudio(Context::Background(), kRecording);
  ASSERT_TRUE(transcript) << transcript.error().message();
  EXPECT_EQ(*transcript, "Колено болит третий день.");

  ASSERT_EQ(providers.gemini->requests().size(), 1u);
  const FakeRequest request = providers.gemini->requests().front();
  EXPECT_EQ(request.target, kFlashPath);
  EXPECT_EQ(request.Header("x-goog-api-key"), "gemini-key");
  Ordered expected = {
      {"contents",
       {{{"role", "user"},
         {"parts",
          {InlinePart("audio/webm", "T2dnUw=="),
           TextPart("Transcribe this audio message verbatim in the language spoken. Output ONLY "
                    "the spoken text transcript without any comments.")}}}}}};
  EXPECT_EQ(Body(request), expected);
  EXPECT_TRUE(engine->History().empty());
}

TEST(TranscribeAudioTest, ReadsAnswersAndRefusals) {
  struct Case {
    std::string name;
    FakeResponse reply;
    std::string key;
    std::string audio;
    std::optional<std::string> transcript;  // none: fails with error
    std::string error;
  };
  const std::string refusal = "no audio or missing API key for transcription";
  const std::vector<Case> cases = {
      {"no parts", Json(R"({"candidates":[{"content":{"role":"model"}}]})"), "k",
       "T2dnUw==", std::nullopt, "empty transcript"},
      {"no candidates", Json(R"({"candidates":[]})"), "k", "T2dnUw==", std::nullopt,
       "empty transcript"},
      {"empty text", Json(R"({"candidates":[{"content":{"parts":[{"text":""}]}}]})"), "k",
       "T2dnUw==", "", ""},
      {"error object", Json(R"({"error":{"code":400,"message":"bad"}})", 400), "k",
       "T2dnUw==", std::nullopt, "transcription error: bad"},
      {"empty key", GeminiText("unused"), "", "T2dnUw==", std::nullopt, refusal},
      {"empty audio", GeminiText("unused"), "k", "", std::nullopt, refusal},
      // A blank key passes the first check and is refused by the request.
      {"blank key", GeminiText("unused"), "  ", "T2dnUw==", std::nullopt,
       "Gemini API key is not configured"},
  };
  for (const Case& c : cases) {
    Providers providers(c.reply);
    ASSERT_TRUE(providers.ok());
    auto transcript = providers.Engine(c.key)->TranscribeAudio(Context::Background(), c.audio);
    if (c.transcript) {
      ASSERT_TRUE(transcript) << c.name << ": " << transcript.error().message();
      EXPECT_EQ(*transcript, *c.transcript) << c.name;
    } else {
      ASSERT_FALSE(transcript) << c.name;
      EXPECT_EQ(transcript.error().message(), c.error) << c.name;
    }
  }
}

TEST(SanitizeUserInputTest, SendsTextRecordingAndInstruction) {
  struct Case {
    std::string text;
    std::string audio;
    std::vector<Ordered> leading;  // the parts before the instruction
  };
  const std::vector<Case> cases = {
      {"", "", {}},
      {"ну, короче, um, knee hurts", "", {TextPart("User Input Text: ну, короче, um, knee hurts")}},
      {"", kRecording, {InlinePart("audio/webm", "T2dnUw==")}},
      {"see recording",
       "T2dnUw==",
       {TextPart("User Input Text: see recording"), InlinePart("audio/webm", "T2dnUw==")}},
  };
  std::string instruction;
  for (const Case& c : cases) {
    Providers providers(GeminiText("\n# Patient statement\n\nKnee pain.\n"));
    ASSERT_TRUE(providers.ok());
    auto summary = providers.Engine()->SanitizeUserInput(Context::Background(), c.text, c.audio);
    ASSERT_TRUE(summary) << c.text << ": " << summary.error().message();
    EXPECT_EQ(*summary, "# Patient statement\n\nKnee pain.");

    ASSERT_EQ(providers.gemini->requests().size(), 1u);
    const FakeRequest request = providers.gemini->requests().front();
    EXPECT_EQ(request.target, kFlashPath);
    const Ordered body = Body(request);
    EXPECT_FALSE(body.contains("system_instruction"));
    ASSERT_EQ(body["contents"].size(), 1u);
    const Ordered parts = body["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), c.leading.size() + 1) << c.text;
    for (size_t i = 0; i < c.leading.size(); ++i) EXPECT_EQ(parts[i], c.leading[i]) << c.text;
    // The same fixed instruction always comes last.
    const std::string last = parts.back()["text"].get<std::string>();
    if (instruction.empty()) instruction = last;
    EXPECT_EQ(last, instruction);
  }
  EXPECT_NE(instruction.find("Dr. Corvane"), std::string::npos) << instruction;
  EXPECT_NE(instruction.find("Markdown"), std::string::npos) << instruction;
}

TEST(SanitizeUserInputTest, ReadsAnswersAndRefusals) {
  struct Case {
    FakeResponse reply;
    std::string key;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json(R"({"error":{"code":500,"message":"bad"}})"), "k", "sanitization error: bad"},
      {Json(R"({"candidates":[]})"), "k", "empty sanitization output"},
      {Json(R"({"candidates":[{"content":{"parts":[]}}]})"), "k", "empty sanitization output"},
      {GeminiText("unused"), "", "Gemini API key is not configured"},
  };
  for (const Case& c : cases) {
    Providers providers(c.reply);
    ASSERT_TRUE(providers.ok());
    auto summary = providers.Engine(c.key)->SanitizeUserInput(Context::Background(), "text", "");
    ASSERT_FALSE(summary) << c.error;
    EXPECT_EQ(summary.error().message(), c.error);
    EXPECT_EQ(providers.gemini->requests().size(), c.key.empty() ? 0u : 1u) << c.error;
  }
}

}  // namespace
}  // namespace corvane::agent
