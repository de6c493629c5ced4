#include "agent/ollama_structured_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/provider_error.h"
#include "agent/providers_fixture.h"
#include "fakes/canned.h"
#include "fakes/fake_ollama.h"
#include "support/error_text.h"

namespace corvane::agent {
namespace {

const AnswerWording kWording = {
    .request = "photo request",
    .unreadable = "decode photo answer",
    .refused = "photo refused",
    .refused_with_status = true,
    .no_answer = "photo answer empty",
};

OllamaStructuredAnswers AnswersAt(const std::string& url) {
  OllamaStructuredOptions options;
  options.base_url = url;
  options.model = "llama3.2-vision";
  options.retry = fakes::InstantRetry();
  return OllamaStructuredAnswers(std::move(options));
}

StructuredQuestion Question() {
  return {.system_prompt = "Answer in JSON.",
          .user_text = "What is in the photo?",
          .image = QuestionImage{.media_type = "image/jpeg", .bytes = "JPEG"},
          .schema_name = "photo",
          .schema =
              {R"({"type":"object","properties":{"site":{"type":"string"}},"required":["site"]})"},
          .wording = kWording};
}

// The question goes to /api/chat whole, with the schema as "format", the
// photo as bare Base64 in the user message's "images", and no streaming.
TEST(OllamaStructuredAnswersTest, AsksChatWithTheSchemaAndThePhoto) {
  auto server = StartAnswering(fakes::OllamaChatAnswer(R"({"site":"left forearm"})"));
  ASSERT_TRUE(server);
  auto answer = AnswersAt(server->url()).Answer(Context::Background(), Question());
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, R"({"site":"left forearm"})");

  // Without a schema or a system prompt: "json" and the user message alone.
  StructuredQuestion bare = Question();
  bare.system_prompt.clear();
  bare.image.reset();
  bare.schema = {};
  ASSERT_TRUE(AnswersAt(server->url()).Answer(Context::Background(), bare));

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/chat");
  EXPECT_EQ(Ordered::parse(requests[0].body), Ordered::parse(R"({
      "model":"llama3.2-vision",
      "messages":[{"role":"system","content":"Answer in JSON."},
                  {"role":"user","content":"What is in the photo?","images":["SlBFRw=="]}],
      "format":{"type":"object","properties":{"site":{"type":"string"}},"required":["site"]},
      "stream":false})"));
  EXPECT_EQ(Ordered::parse(requests[1].body), Ordered::parse(R"({
      "model":"llama3.2-vision",
      "messages":[{"role":"user","content":"What is in the photo?"}],
      "format":"json","stream":false})"));
}

// Failures read as the question's wording says, never with Ollama's own
// words; the detail says what fixes a missing server or model.
TEST(OllamaStructuredAnswersTest, FailuresReadAsTheWordingSays) {
  struct Case {
    const char* name;
    fakes::FakeResponse reply;
    std::string error;
    std::string sentence;  // the detail's, "{url}" the server's; empty: none
  };
  const Case cases[] = {
      {"model not pulled", fakes::OllamaModelNotFound("llama3.2-vision"), "photo refused 404",
       "The model \"llama3.2-vision\" is not pulled on the Ollama server at {url}. Run `ollama "
       "pull llama3.2-vision` and try again."},
      {"server error", fakes::OllamaError(500, "llama runner process has terminated"),
       "photo refused 500",
       "Ollama is overloaded (HTTP 500): llama runner process has terminated. Try again later or "
       "pick another model."},
      {"error in a 200 answer", fakes::OllamaError(200, "unexpected EOF"), "photo refused 200", ""},
      {"not JSON", fakes::JsonResponse(200, "<html>proxy</html>"), "decode photo answer: ", ""},
      {"empty content", fakes::OllamaChatAnswer("  "), "photo answer empty", ""},
      {"no message", fakes::JsonResponse(200, R"({"model":"llama3.2-vision","done":true})"),
       "photo answer empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(c.reply);
    ASSERT_TRUE(server);
    auto answer = AnswersAt(server->url()).Answer(Context::Background(), Question());
    ASSERT_FALSE(answer);
    testing::ExpectErrorText(answer.error(), c.error);
    EXPECT_EQ(answer.error().message().find("llama runner"), std::string::npos);
    if (c.sentence.empty()) continue;
    ExpectSentence(answer.error(), c.sentence, server->url());
  }

  const std::string closed = ClosedURL();
  auto offline = AnswersAt(closed).Answer(Context::Background(), Question());
  ASSERT_FALSE(offline);
  testing::ExpectErrorText(offline.error(), "photo request: ");
  const ProviderError* detail = ProviderErrorOf(offline.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Sentence(), "The Ollama server at " + closed +
                                    " is not reachable. Start it with `ollama serve` and try "
                                    "again.");
}

}  // namespace
}  // namespace corvane::agent
