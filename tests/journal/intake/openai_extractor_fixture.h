/*
 * Shared helpers for the extractor tests. Reply and ChatReply build provider responses,
 * OperationAnswer and FoodPayload give a valid answer to edit, and Reference fixes the time that
 * dates resolve against. The OpenAIExtractorTest fixture starts a FakeServer that returns one
 * fixed reply, points extractor options at it, and keeps it in server_ so a test can later read
 * what was sent. server_ stays null until OptionsAnswering or ExtractorAnswering has run, so those
 * must come before OnlyRequestBody or any server_ access.
 */
#ifndef CORVANE_TESTS_JOURNAL_INTAKE_OPENAI_EXTRACTOR_FIXTURE_H_
#define CORVANE_TESTS_JOURNAL_INTAKE_OPENAI_EXTRACTOR_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/time.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/openai_extractor.h"
#include "support/scoped_env.h"

// What the journal extractor's tests share: a loopback chat-completions
// service, valid answers to start from and readers of what was sent.
namespace corvane::journal::intake {

using ::corvane::testing::ScopedEnv;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Ordered = nlohmann::ordered_json;

// Sent as the bearer token. Tests compare the Authorization header to "Bearer " plus this value.
inline constexpr const char* kKey = "sk-journal-test";

// Noon on 23 August 2026 in a fixed zone 3 × 3600 s east of UTC. "Today" is therefore 2026-08-23
// and "yesterday" 2026-08-22 in every test that uses it.
inline Time Reference() {
  return Time::Date(2026, 8, 23, 12, 0, 0, 0, Zone::Fixed(3 * 3600, "MSK"));
}

// The Content-Type header is set explicitly, so a test can pass "text/html" to imitate a gateway
// page.
inline FakeResponse Reply(int status, std::string body, std::string type = "application/json") {
  FakeResponse reply;
  reply.status = status;
  reply.headers = {{"Content-Type", std::move(type)}};
  reply.body = std::move(body);
  return reply;
}

// A chat-completions answer whose first choice carries `content`.
inline FakeResponse ChatReply(const std::string& content) {
  // The content goes in as a string, so callers pass an answer already dumped to text. The status
  // is always 200.
  Ordered message = {{"role", "assistant"}, {"content", content}};
  Ordered body = {{"id", "chatcmpl-1"},
                  {"object", "chat.completion"},
                  {"choices", Ordered::array({{{"index", 0}, {"message", message}}})}};
  return Reply(200, body.dump());
}

// Every payload key is present, including the null ones, matching the strict food schema, which
// lists all properties as required.
inline Ordered FoodPayload() {
  return Ordered::parse(R"({"meal_type":"breakfast","items":[{"name":"oatmeal","amount":"200 g"}],)"
                        R"("water_ml":null,"notes":null})");
}

// A valid answer: one breakfast added today.
inline Ordered OperationAnswer() {
  // ordered_json keeps insertion order, so the dumped answer lists the keys exactly as written
  // here.
  Ordered op = {{"category", "food"},
                {"action", "add"},
                {"date_expression", "сегодня утром"},
                {"resolved_date", "2026-08-23"},
                {"destination_date", nullptr},
                {"target_reference", nullptr},
                {"payload", FoodPayload()},
                {"confidence", 0.9}};
  return {{"language", "ru"},
          {"relevant", true},
          {"operations", Ordered::array({op})},
          {"summary", "Добавлен завтрак: овсянка 200 г"},
          {"ambiguities", Ordered::array()}};
}

// For ordered_json this is insertion order, which lets tests assert the key order of the request
// bodies.
inline std::vector<std::string> KeysOf(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class OpenAIExtractorTest : public ::testing::Test {
 protected:
  // An extractor aimed at a loopback provider that answers every request
  // with `reply`.
  OpenAIExtractorOptions OptionsAnswering(FakeResponse reply) {
    // The lambda captures reply by value, so the server answers each request with its own copy.
    auto server = FakeServer::Start([reply](const FakeRequest&) { return reply; });
    EXPECT_TRUE(server) << server.error().message();
    // Moving into server_ destroys any server started by an earlier call. Each call starts a new
    // one.
    if (server) server_ = std::move(*server);
    OpenAIExtractorOptions options;
    options.APIKey = kKey;
    options.Model = "gpt-journal-test";
    // The endpoint is left empty only when no server is held.
    options.Endpoint = server_ ? server_->url() + "/v1/chat/completions" : "";
    options.retry = fakes::InstantRetry();
    return options;
  }
  OpenAIExtractor ExtractorAnswering(FakeResponse reply) {
    return OpenAIExtractor(OptionsAnswering(std::move(reply)));
  }

  // Expects exactly one recorded request. With none, it returns a null JSON value, so the callers'
  // comparisons fail instead of indexing an empty vector.
  Ordered OnlyRequestBody() {
    const std::vector<FakeRequest> requests = server_->requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return Ordered();
    return Ordered::parse(requests[0].body);
  }

  std::unique_ptr<FakeServer> server_;
};

// An error message, exact or (for wrapped causes) as a prefix.
inline void ExpectError(const Error& error, const std::string& want, bool prefix) {
  if (prefix) {
    EXPECT_THAT(error.message(), StartsWith(want));
    // Strictly greater: a bare prefix without the wrapped cause does not pass.
    EXPECT_GT(error.message().size(), want.size());  // the cause follows
  } else {
    EXPECT_EQ(error.message(), want);
  }
}

}  // namespace corvane::journal::intake

#endif  // CORVANE_TESTS_JOURNAL_INTAKE_OPENAI_EXTRACTOR_FIXTURE_H_
