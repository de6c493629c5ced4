#ifndef CORVANE_TESTS_AGENT_PROVIDERS_FIXTURE_H_
#define CORVANE_TESTS_AGENT_PROVIDERS_FIXTURE_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "agent/conversation.h"
#include "agent/provider_endpoints.h"
#include "agent/provider_error.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "support/scoped_env.h"

// What the provider adapters' tests share: one loopback service standing in
// for every provider.
namespace corvane::agent {
// Each test file gets its own copy, so same-named helpers of other test
// files in the binary never clash.
namespace {

using ::corvane::testing::ScopedEnv;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::JsonResponse;
using fakes::StartAnswering;
using Ordered = nlohmann::ordered_json;

// The URL of a port that nothing listens on any more.
inline std::string ClosedURL() {
  auto server = StartAnswering(JsonResponse(200, "{}"));
  return server ? server->url() : "http://127.0.0.1:1";
}

// The error's detail sentence is `sentence` with "{url}" standing for the
// service's address.
inline void ExpectSentence(const Error& error, std::string sentence, const std::string& url) {
  const ProviderError* detail = ProviderErrorOf(error);
  ASSERT_NE(detail, nullptr) << error.message();
  if (size_t at = sentence.find("{url}"); at != std::string::npos) sentence.replace(at, 5, url);
  EXPECT_EQ(detail->Sentence(), sentence);
}

inline ProviderEndpoints EndpointsFor(const std::string& url) {
  ProviderEndpoints endpoints;
  endpoints.openai_base_url = url + "/v1";
  endpoints.anthropic_base_url = url;
  endpoints.gemini_base_url = url;
  endpoints.ollama_base_url = url;
  endpoints.retry = fakes::InstantRetry();
  return endpoints;
}

inline Content Turn(std::string role, std::vector<Part> parts) {
  return Content{std::move(role), std::move(parts)};
}

}  // namespace
}  // namespace corvane::agent

#endif  // CORVANE_TESTS_AGENT_PROVIDERS_FIXTURE_H_
