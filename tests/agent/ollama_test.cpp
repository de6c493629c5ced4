#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/provider_error.h"
#include "agent/providers.h"
#include "agent/providers_fixture.h"
#include "fakes/canned.h"
#include "fakes/fake_ollama.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "net/client.h"
#include "support/error_text.h"
#include "support/scoped_env.h"

namespace corvane::agent {
namespace {

// The conversation goes as Ollama's chat messages: the system prompt first,
// "model" turns as "assistant", photos as bare Base64 in "images", and
// recordings (which Ollama cannot hear) left out.
TEST(OllamaTest, SendsTheSystemPromptAndTheWholeConversation) {
  auto server = StartAnswering(fakes::OllamaChatAnswer("Hello!"));
  ASSERT_TRUE(server);
  const std::vector<Content> history = {
      Turn("user",
           {Part::FromText("My knee hurts."), Part::FromInlineData("image/jpeg", "SlBFRw=="),
            Part::FromInlineData("audio/webm", "T2dnUw==")}),
      Turn("model", {Part::FromText("Since when?")}),
      Turn("user", {Part::FromText("Since Monday.")}),
  };
  struct Case {
    const char* model;
    const char* sent;
  };
  const Case cases[] = {{"", "llama3"}, {"mistral", "mistral"}};
  for (const Case& c : cases) {
    auto answer = CallOllama(Context::Background(), EndpointsFor(server->url()), c.model,
                             "SYSTEM PROMPT", history);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "Hello!");
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  const Ordered messages = Ordered::parse(R"([
      {"role":"system","content":"SYSTEM PROMPT"},
      {"role":"user","content":"My knee hurts.","images":["SlBFRw=="]},
      {"role":"assistant","content":"Since when?"},
      {"role":"user","content":"Since Monday."}])");
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/api/chat");
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(Ordered::parse(requests[i].body),
              (Ordered{{"model", cases[i].sent}, {"messages", messages}, {"stream", false}}));
  }
}

TEST(OllamaTest, Failures) {
  struct Case {
    const char* name;
    fakes::FakeResponse reply;
    std::string error;
    std::string sentence;  // the detail's; "{url}" is the server's
  };
  const Case cases[] = {
      {"server error", fakes::OllamaError(500, "llama runner process has terminated"),
       R"(ollama API error (500): {"error":"llama runner process has terminated"})",
       "Ollama is overloaded (HTTP 500): llama runner process has terminated. Try again later or "
       "pick another model."},
      {"model not pulled", fakes::OllamaModelNotFound("llama3"),
       R"(ollama API error (404): {"error":"model \"llama3\" not found, try pulling it first"})",
       "The model \"llama3\" is not pulled on the Ollama server at {url}. Run `ollama pull "
       "llama3` and try again."},
      {"any status but 200", JsonResponse(201, "created"), "ollama API error (201): created", ""},
      {"not JSON", JsonResponse(200, "<html></html>"), "failed to parse Ollama response: ", ""},
      {"no message", JsonResponse(200, R"({"model":"llama3","done":true})"),
       "empty response from Ollama", "Ollama declined to answer and gave no reason."},
  };
  const std::vector<Content> history = {Turn("user", {Part::FromText("Hi")})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(c.reply);
    ASSERT_TRUE(server);
    auto answer =
        CallOllama(Context::Background(), EndpointsFor(server->url()), "", "sys", history);
    ASSERT_FALSE(answer);
    testing::ExpectErrorText(answer.error(), c.error);
    if (c.sentence.empty()) continue;
    ExpectSentence(answer.error(), c.sentence, server->url());
  }

  const std::string closed = ClosedURL();
  auto offline = CallOllama(Context::Background(), EndpointsFor(closed), "", "sys", history);
  ASSERT_FALSE(offline);
  const std::string prefix =
      "offline Ollama service unavailable at " + closed + " (Make sure Ollama is running): ";
  EXPECT_TRUE(offline.error().message().starts_with(prefix)) << offline.error().message();
  EXPECT_GT(offline.error().message().size(), prefix.size());
  const ProviderError* detail = ProviderErrorOf(offline.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Sentence(), "The Ollama server at " + closed +
                                    " is not reachable. Start it with `ollama serve` and try "
                                    "again.");
}

}  // namespace
}  // namespace corvane::agent
