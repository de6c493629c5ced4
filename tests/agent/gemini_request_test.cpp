#include "agent/gemini_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::agent {
namespace {

ProviderEndpoints Gemini(std::string base) {
  ProviderEndpoints endpoints;
  endpoints.gemini_base_url = std::move(base);
  return endpoints;
}

TEST(EndpointTest, EscapesModelAndActionAsPathSegments) {
  struct Case {
    std::string model;
    std::string action;
    std::string url;  // after the base
  };
  const std::vector<Case> cases = {
      {"gemini-flash-latest", "generateContent",
       "/v1beta/models/gemini-flash-latest:generateContent"},
      {"  gemini-2.5_pro~x \n", " generateContent ",
       "/v1beta/models/gemini-2.5_pro~x:generateContent"},
      {"my model", "generate Content", "/v1beta/models/my%20model:generate%20Content"},
      // Reserved characters a segment may hold stay; ";", "," and the rest
      // are escaped with upper-case hex, non-ASCII byte by byte.
      {"a:b@c$d&e+f=g", "x", "/v1beta/models/a:b@c$d&e+f=g:x"},
      {"a;b,c%d\"é", "x", "/v1beta/models/a%3Bb%2Cc%25d%22%C3%A9:x"},
  };
  for (const Case& c : cases) {
    auto url = Endpoint(Gemini("http://127.0.0.1:9"), c.model, c.action);
    ASSERT_TRUE(url) << c.model << ": " << url.error().message();
    EXPECT_EQ(*url, "http://127.0.0.1:9" + c.url) << c.model;
  }
}

TEST(EndpointTest, RefusesNamesThatLeaveTheirSegment) {
  struct Case {
    std::string model;
    std::string action;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "generateContent", "invalid Gemini model"},
      {" \t", "generateContent", "invalid Gemini model"},
      {"models/gemini", "generateContent", "invalid Gemini model"},
      {"gemini?key=x", "generateContent", "invalid Gemini model"},
      {"gemini#frag", "generateContent", "invalid Gemini model"},
      // The model is checked first.
      {"a/b", "", "invalid Gemini model"},
      {"gemini", "", "invalid Gemini action"},
      {"gemini", "generate/Content", "invalid Gemini action"},
      {"gemini", "generate?Content", "invalid Gemini action"},
      {"gemini", "#", "invalid Gemini action"},
  };
  for (const Case& c : cases) {
    auto url = Endpoint(ProviderEndpoints{}, c.model, c.action);
    ASSERT_FALSE(url) << c.model << " " << c.action;
    EXPECT_EQ(url.error().message(), c.error) << c.model << " " << c.action;
  }
}

TEST(NewRequestTest, PutsTheKeyInAHeaderAsGiven) {
  auto request = NewRequest("POST", "https://example.invalid/v1beta/models/m:generateContent",
                            " key-123 ", R"({"contents":[]})");
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "https://example.invalid/v1beta/models/m:generateContent");
  EXPECT_EQ(request->body, R"({"contents":[]})");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}, {"x-goog-api-key", " key-123 "}};
  EXPECT_EQ(request->headers, headers);
}

TEST(NewRequestTest, RefusesABlankKey) {
  for (const std::string key : {"", "  ", "\t\n"}) {
    auto request = NewRequest("POST", "https://example.invalid/", key, "{}");
    ASSERT_FALSE(request) << "key '" << key << "'";
    EXPECT_EQ(request.error().message(), "Gemini API key is not configured");
  }
}

}  // namespace
}  // namespace corvane::agent
