#include "agent/model_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agent/provider_error.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/multipart.h"
#include "fakes/provider_shapes.h"

namespace corvane::agent {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::JsonResponse;

constexpr const char* kKey = "sk-test-secret";

ModelClientOptions OptionsFor(const std::string& url,
                              std::vector<std::chrono::milliseconds>* waits = nullptr) {
  ModelClientOptions options;
  options.provider = "OpenAI";
  options.key_setting = "OPENAI_API_KEY";
  options.base_url = url + "/v1";
  options.key = kKey;
  options.headers = {{"Authorization", std::string("Bearer ") + kKey}};
  options.timeout = std::chrono::seconds(10);
  options.retry = fakes::InstantRetry(waits);
  return options;
}

// A server that answers each request with the next reply, the last one
// from then on.
std::unique_ptr<FakeServer> StartReplying(std::vector<FakeResponse> replies) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  auto server = FakeServer::Start([replies, next](const FakeRequest&) {
    const size_t at = next->fetch_add(1);
    return replies[std::min(at, replies.size() - 1)];
  });
  return server ? std::move(*server) : nullptr;
}

TEST(ModelClientTest, PostsJSONWithTheServiceHeadersAndReturnsAnyStatus) {
  for (int status : {200, 400, 401}) {
    SCOPED_TRACE(status);
    auto server = StartReplying({JsonResponse(status, R"({"ok":true})")});
    ASSERT_TRUE(server);
    const ModelClient client(OptionsFor(server->url()));
    auto reply = client.PostJSON(Context::Background(), "/chat/completions", R"({"a":1})");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    ASSERT_EQ(server->requests().size(), 1u);  // a refusal is not asked again
    const FakeRequest got = server->requests().front();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/v1/chat/completions");
    EXPECT_EQ(got.Header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(got.Header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, R"({"a":1})");
  }
}

TEST(ModelClientTest, AsksAgainAfterABusyAnswer) {
  for (int busy : {429, 503}) {
    SCOPED_TRACE(busy);
    FakeResponse first = JsonResponse(busy, R"({"error":{"message":"busy"}})");
    first.headers.emplace_back("Retry-After", "2");
    auto server = StartReplying({first, JsonResponse(200, R"({"done":1})")});
    ASSERT_TRUE(server);
    std::vector<std::chrono::milliseconds> waits;
    const ModelClient client(OptionsFor(server->url(), &waits));
    auto reply = client.PostJSON(Context::Background(), "/responses", "{}");
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
  }
}

TEST(ModelClientTest, UploadsMultipartParts) {
  auto server = StartReplying({JsonResponse(200, R"({"text":"x"})")});
  ASSERT_TRUE(server);
  const ModelClient client(OptionsFor(server->url()));
  net::Multipart parts = {
      {"file", std::string("\x00\x01 bytes", 8), "voice.webm", "application/octet-stream"},
      {"model", "m", std::nullopt, std::nullopt},
  };
  auto reply = client.PostMultipart(Context::Background(), "/audio/transcriptions", parts);
  ASSERT_TRUE(reply) << reply.error().message();
  const FakeRequest got = server->requests().front();
  EXPECT_EQ(got.target, "/v1/audio/transcriptions");
  EXPECT_EQ(got.Header("Authorization"), std::string("Bearer ") + kKey);
  auto parsed = fakes::ParseMultipart(got.Header("Content-Type"), got.body);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].name, "file");
  EXPECT_EQ((*parsed)[0].filename, "voice.webm");
  EXPECT_EQ((*parsed)[0].data, std::string("\x00\x01 bytes", 8));
  EXPECT_EQ((*parsed)[1].name, "model");
  EXPECT_EQ((*parsed)[1].data, "m");
}

TEST(ModelClientTest, FailuresNameTheProviderButNeverTheKey) {
  const ModelClient client(OptionsFor("http://127.0.0.1:9"));
  net::Response reply;
  reply.status = 401;
  reply.body = std::string(R"({"error":{"message":"Incorrect API key provided: )") + kKey + "\"}}";
  const Error refused = client.HTTPFailure(std::string("refused ") + kKey, reply);
  EXPECT_EQ(refused.message(), "refused [key]");
  const ProviderError* detail = ProviderErrorOf(refused);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Provider, "OpenAI");
  EXPECT_EQ(detail->setting, "OPENAI_API_KEY");
  EXPECT_EQ(detail->problem, ProviderProblem::kKeyRefused);
  EXPECT_EQ(detail->Message, "Incorrect API key provided: [key]");

  // Port 9 (discard): nothing listens, so no answer comes back.
  auto unreachable = client.PostJSON(Context::Background(), "/chat/completions", "{}");
  ASSERT_FALSE(unreachable);
  const Error failure = client.TransportFailure(unreachable.error());
  ASSERT_NE(ProviderErrorOf(failure), nullptr);
  EXPECT_EQ(ProviderErrorOf(failure)->problem, ProviderProblem::kNetwork);
}

TEST(ModelClientTest, UsesAGivenTransportWithItsOwnLimits) {
  FakeResponse big = JsonResponse(200, std::string(4096, ' ') + "{}");
  auto server = StartReplying({big});
  ASSERT_TRUE(server);
  net::ClientOptions transport;
  transport.max_response_bytes = 1024;
  ModelClientOptions options = OptionsFor(server->url());
  options.http = std::make_shared<const net::Client>(transport);
  const ModelClient client(std::move(options));
  auto reply = client.PostJSON(Context::Background(), "/chat/completions", "{}");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrorKind::kTooLarge));
}

}  // namespace
}  // namespace corvane::agent
