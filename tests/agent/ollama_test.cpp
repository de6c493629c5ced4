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
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "net/client.h"
#include "support/error_text.h"
#include "support/scoped_env.h"

namespace corvane::agent {
namespace {

TEST(OllamaTest, SendsPromptAndReturnsResponse) {
  auto server =
      StartAnswering(JsonResponse(200, R"({"model":"llama3","response":"Hello!","done":true})"));
  ASSERT_TRUE(server);
  struct Case {
    const char* model;
    const char* sent;
  };
  const Case cases[] = {{"", "llama3"}, {"mistral", "mistral"}};
  for (const Case& c : cases) {
    auto answer = CallOllama(Context::Background(), EndpointsFor(server->url()), c.model,
                             "System\n\nUser: Hi");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "Hello!");
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/api/generate");
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(
        Ordered::parse(requests[i].body),
        (Ordered{{"model", cases[i].sent}, {"prompt", "System\n\nUser: Hi"}, {"stream", false}}));
  }
}

TEST(OllamaTest, Failures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {"server error", 500, R"({"error":"model not found"})",
       R"(ollama API error (500): {"error":"model not found"})"},
      {"any status but 200", 201, "created", "ollama API error (201): created"},
      {"not JSON", 200, "<html></html>", "failed to parse Ollama response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(JsonResponse(c.status, c.body));
    ASSERT_TRUE(server);
    auto answer = CallOllama(Context::Background(), EndpointsFor(server->url()), "", "Hi");
    ASSERT_FALSE(answer);
    testing::ExpectErrorText(answer.error(), c.error);
  }

  const std::string closed = ClosedURL();
  auto offline = CallOllama(Context::Background(), EndpointsFor(closed), "", "Hi");
  ASSERT_FALSE(offline);
  const std::string prefix =
      "offline Ollama service unavailable at " + closed + " (Make sure Ollama is running): ";
  EXPECT_TRUE(offline.error().message().starts_with(prefix)) << offline.error().message();
  EXPECT_GT(offline.error().message().size(), prefix.size());
}

}  // namespace
}  // namespace corvane::agent
