#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/ollama_structured_answers.h"
#include "agent/provider_error.h"
#include "fakes/fake_ollama.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/openai_extractor.h"
#include "journal/intake/openai_extractor_fixture.h"
#include "journal/intake/response_schemas.h"

namespace corvane::journal::intake {
namespace {

// The extractor over a local model on a loopback Ollama server whose
// structured answers carry `content`.
struct LocalExtractor {
  explicit LocalExtractor(std::string content) {
    auto started = FakeServer::Start(
        [content](const FakeRequest&) { return fakes::OllamaChatAnswer(content); });
    EXPECT_TRUE(started) << started.error().message();
    if (!started) return;
    server = std::move(*started);
    agent::OllamaStructuredOptions options;
    options.base_url = server->url();
    options.model = "llama3";
    options.retry = fakes::InstantRetry();
    extractor = std::make_unique<OpenAIExtractor>(
        std::make_shared<const agent::OllamaStructuredAnswers>(std::move(options)));
  }

  std::unique_ptr<FakeServer> server;
  std::unique_ptr<OpenAIExtractor> extractor;
};

// The local model gets the same strict schema as the cloud one, needs no
// key, and its answer is checked as the cloud's is.
TEST(LocalExtractorTest, AsksWithTheCloudSchemaAndChecksTheAnswer) {
  LocalExtractor local(OperationAnswer().dump());
  ASSERT_TRUE(local.extractor);
  auto extraction =
      local.extractor->ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
  ASSERT_TRUE(extraction) << extraction.error().message();
  ASSERT_EQ(extraction->Operations.size(), 1u);
  EXPECT_EQ(extraction->Operations[0].Category, "food");

  const auto requests = local.server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/chat");
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  const Ordered body = Ordered::parse(requests[0].body);
  auto schema = operationResponseSchema();
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_EQ(body["format"], Ordered::parse(json::Encode(*schema)));
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_THAT(body["messages"][1]["content"].get<std::string>(), HasSubstr("Съел овсянку"));
}

// A local model's bad answer is refused like a cloud model's: nothing of it
// comes back to be committed.
TEST(LocalExtractorTest, BadAnswersAreRefused) {
  Ordered extra_field = OperationAnswer();
  extra_field["operations"][0]["calories"] = 420;
  Ordered bad_day = OperationAnswer();
  bad_day["operations"][0]["action"] = "move";
  bad_day["operations"][0]["destination_date"] = "2026-02-30";
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // the start of the refusal
  };
  const std::vector<Case> cases = {
      {"not JSON", "Sure! Here is your JSON: {", "decode structured journal operations: "},
      {"cut short", OperationAnswer().dump().substr(0, 40),
       "decode structured journal operations: "},
      {"a field the schema does not have", extra_field.dump(),
       "decode structured journal operations: "},
      {"no calendar day", bad_day.dump(), "invalid move destination date \"2026-02-30\""},
      {"empty", "", "journal operation extraction failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalExtractor local(c.content);
    ASSERT_TRUE(local.extractor);
    auto extraction =
        local.extractor->ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    ASSERT_FALSE(extraction);
    EXPECT_THAT(extraction.error().message(), StartsWith(c.error));
  }
}

// A model that was never pulled: the failure reads as the cloud's does and
// its detail names the command that fixes it.
TEST(LocalExtractorTest, AModelNotPulledNamesThePullCommand) {
  auto server =
      FakeServer::Start([](const FakeRequest&) { return fakes::OllamaModelNotFound("llama3"); });
  ASSERT_TRUE(server) << server.error().message();
  agent::OllamaStructuredOptions options;
  options.base_url = (*server)->url();
  options.model = "llama3";
  OpenAIExtractor extractor(
      std::make_shared<const agent::OllamaStructuredAnswers>(std::move(options)));
  auto extraction =
      extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
  ASSERT_FALSE(extraction);
  EXPECT_EQ(extraction.error().message(), "journal operation extraction failed");
  const agent::ProviderError* detail = agent::ProviderErrorOf(extraction.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_THAT(detail->Sentence(), HasSubstr("Run `ollama pull llama3`"));
}

}  // namespace
}  // namespace corvane::journal::intake
