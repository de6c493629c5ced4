#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/engine_fixture.h"
#include "support/error_text.h"

namespace corvane::agent {
namespace {

TEST(RazoraEngineTest, ReadsGeminiAnswers) {
  struct Case {
    FakeResponse reply;
    std::optional<std::string> answer;  // none: fails
    std::string error;                  // the message, or its beginning when it ends in ": "
  };
  const std::string no_candidate = "empty response candidate received from Gemini";
  const std::vector<Case> cases = {
      {Json(R"({"error":{"code":400,"message":"bad","status":"INVALID_ARGUMENT"}})", 400),
       std::nullopt, "Gemini API error (400): bad"},
      // The error wins over candidates; the status is never looked at.
      {Json(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}],)"
            R"("error":{"code":429,"message":"quota"}})"),
       std::nullopt, "Gemini API error (429): quota"},
      {Json(R"({"candidates":[{"content":{"parts":[{"text":"fine"}]}}]})", 500), std::nullopt,
       "Gemini API error: HTTP 500"},
      {Json(R"({"error":null,"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"), "ok", ""},
      // An empty answer never enters the history.
      {Json(R"({"candidates":[{"content":{"parts":[{"text":""},{"text":"second"}]}}]})"), "second",
       ""},
      {Json(R"({"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})"), std::nullopt,
       no_candidate},
      {Json(R"({"candidates":[{"content":{"parts":[{"text":"  "}]},"finishReason":"STOP"}]})"),
       std::nullopt, no_candidate},
      {Json(R"({"candidates":[]})"), std::nullopt, no_candidate},
      {Json(R"({})"), std::nullopt, no_candidate},
      {Json(R"({"candidates":[{"finishReason":"SAFETY"}]})"), std::nullopt,
       no_candidate + " (finish reason SAFETY)"},
      {Json(R"({"candidates":[{"content":{"parts":[]}}]})"), std::nullopt, no_candidate},
      {Json("<html>Bad Gateway</html>", 502), std::nullopt, "Gemini API error: HTTP 502"},
      {Json("<html>Bad Gateway</html>", 200), std::nullopt, "failed to unmarshal API response: "},
      {Json(R"({"candidates":[{"content":{"parts":[{"text":7}]}}]})"), std::nullopt,
       "failed to unmarshal API response: "},
      {Json(R"({"error":{"code":"400","message":"bad"}})"), std::nullopt,
       "failed to unmarshal API response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    Providers providers(c.reply);
    ASSERT_TRUE(providers.ok());
    auto engine = providers.Engine();
    auto answer =
        engine->CallUniversalProviderWithAudio(Context::Background(), "hi", {}, "", "gemini", "");
    if (c.answer) {
      ASSERT_TRUE(answer) << c.reply.body << ": " << answer.error().message();
      EXPECT_EQ(*answer, *c.answer) << c.reply.body;
      EXPECT_EQ(engine->History().size(), 2u);
      continue;
    }
    ASSERT_FALSE(answer) << c.reply.body;
    testing::ExpectErrorText(answer.error(), c.error);
    EXPECT_TRUE(engine->History().empty()) << c.reply.body;
  }
}

TEST(RazoraEngineTest, NamesTheModelInTheURL) {
  Providers providers(GeminiText("ok"));
  ASSERT_TRUE(providers.ok());
  auto engine = providers.Engine();
  EXPECT_EQ(engine->CurrentModel(), "gemini-default");
  ASSERT_TRUE(engine->CallGemini(Context::Background(), "gemini exp 1"));
  engine->SetModel("gemini-2.5-pro");
  EXPECT_EQ(engine->CurrentModel(), "gemini-2.5-pro");
  ASSERT_TRUE(engine->CallGemini(Context::Background(), ""));

  const std::vector<FakeRequest> requests = providers.gemini->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini%20exp%201:generateContent");
  EXPECT_EQ(requests[1].target, "/v1beta/models/gemini-2.5-pro:generateContent");
  // CallGemini alone sends the conversation as it is and keeps nothing.
  EXPECT_EQ(Body(requests[1])["contents"], Ordered::array());
  EXPECT_TRUE(engine->History().empty());
}

}  // namespace
}  // namespace corvane::agent
