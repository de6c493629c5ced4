#include "remote/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/self_signed_cert.h"
#include "net/client.h"
#include "remote/sample_request.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvane::remote {
namespace {

using ::corvane::testing::ScopedEnv;

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using namespace std::chrono_literals;

class FixedTokens : public TokenSource {
 public:
  explicit FixedTokens(Result<std::string> token) : token_(std::move(token)) {}
  Result<std::string> Token(const Context&) override { return token_; }

 private:
  Result<std::string> token_;
};

ConsultationResponse Answer(const std::string& request_id = kSampleRequestID) {
  ConsultationResponse response;
  response.ProtocolVersion = kProtocolVersion;
  response.RequestID = request_id;
  response.Outcome = "answered";
  response.Answer = "Rest the knee.";
  return response;
}

FakeResponse Reply(int status, std::string body) {
  FakeResponse reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

FakeResponse Reply(int status, const ConsultationResponse& response) {
  return Reply(status, json::Encode(response.ToJson()));
}

// A consultation service on loopback HTTPS, trusted through SSL_CERT_FILE as
// a deployment with a private CA would be.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tls = fakes::WriteSelfSignedCert(dir_.path());
    ASSERT_TRUE(tls) << tls.error().message();
    ca_env_.emplace("SSL_CERT_FILE", tls->cert_file);
    auto server = FakeServer::Start([this](const FakeRequest& r) { return handler_(r); }, *tls);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    options_.BaseURL = server_->url() + "/base/";
    options_.Tokens = std::make_shared<FixedTokens>(std::string("secret-token"));
  }

  testing::TempDir dir_;
  std::optional<ScopedEnv> ca_env_;
  std::function<FakeResponse(const FakeRequest&)> handler_ = [](const FakeRequest&) {
    return Reply(200, Answer());
  };
  std::unique_ptr<FakeServer> server_;
  ClientOptions options_;
};

TEST_F(ClientTest, PostsRequestWithHeadersAndReturnsReply) {
  ConsultationResponse answer = Answer();
  answer.Proposals.text = R"([{"kind":"journal"}])";
  answer.FinancialNotice = "0.12 EUR";
  handler_ = [&](const FakeRequest&) { return Reply(200, answer); };
  ConsultationRequest request = SampleRequest();
  request.Attachments = {MakeAttachment("image-1", "image/jpeg", "\xff\xd8 jpeg")};

  ConsultationResponse response;
  const Status status = Client(options_).Consult(Context::Background(), request, &response);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(response.Answer, "Rest the knee.");
  EXPECT_EQ(response.Proposals.text, R"([{"kind":"journal"}])");
  EXPECT_EQ(response.FinancialNotice, "0.12 EUR");

  const std::vector<FakeRequest> seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/base/v1/consultations");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("X-Corvane-Protocol"), "corvane-consultation/1");
  EXPECT_EQ(seen[0].Header("X-Idempotency-Key"), kSampleRequestID);
  EXPECT_EQ(seen[0].body, EncodeRequest(request));
}

TEST_F(ClientTest, RepliesByIdentityThenErrorObjectThenStatus) {
  ConsultationResponse busy = Answer();
  busy.Outcome = "failed";
  busy.Answer.clear();
  busy.Error = ResponseError{"busy", "too many consultations", true};
  ConsultationResponse quota = busy;
  quota.Error->Code = "quota";
  ConsultationResponse wrong_version = Answer();
  wrong_version.ProtocolVersion = "corvane-consultation/2";
  ConsultationResponse busy_elsewhere = busy;
  busy_elsewhere.RequestID = std::string(64, 'c');

  struct Case {
    const char* name;
    FakeResponse reply;
    std::string error;    // empty: success; ending in ": " a prefix
    std::string outcome;  // of the response handed back; empty when none is
  };
  const std::vector<Case> cases = {
      {"answer", Reply(200, Answer()), "", "answered"},
      {"created", Reply(201, Answer()), "", "answered"},
      {"answer to another request", Reply(200, Answer(std::string(64, 'c'))),
       "consultation response identity mismatch", ""},
      {"other protocol version", Reply(200, wrong_version),
       "consultation response identity mismatch", ""},
      {"identity checked before status", Reply(503, busy_elsewhere),
       "consultation response identity mismatch", ""},
      {"error object with 503", Reply(503, busy), "consultation failed: busy", "failed"},
      {"error object with 200", Reply(200, quota), "consultation failed: quota", "failed"},
      {"500 without error object", Reply(500, Answer()), "consultation failed with HTTP status 500",
       "answered"},
      {"HTML gateway page", Reply(502, "<html><body>Bad Gateway</body></html>"),
       "decode consultation response: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler_ = [&](const FakeRequest&) { return c.reply; };
    ConsultationResponse response;
    response.Outcome = "stale";
    const Status status =
        Client(options_).Consult(Context::Background(), SampleRequest(), &response);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << status.error().message();
    } else if (c.error.ends_with(": ")) {
      ASSERT_FALSE(status);
      EXPECT_TRUE(status.error().message().starts_with(c.error)) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
    EXPECT_EQ(response.Outcome, c.outcome);
  }

  // The refused reply comes back whole.
  handler_ = [&](const FakeRequest&) { return Reply(503, busy); };
  ConsultationResponse response;
  EXPECT_FALSE(Client(options_).Consult(Context::Background(), SampleRequest(), &response));
  ASSERT_TRUE(response.Error.has_value());
  EXPECT_EQ(response.Error->Message, "too many consultations");
  EXPECT_TRUE(response.Error->Retryable);
}

// A valid reply of exactly `size` bytes, padded with an answer of
// *answer_size x's.
std::string ReplyOfSize(std::size_t size, std::size_t* answer_size) {
  ConsultationResponse response = Answer();
  response.Answer.clear();
  std::string head = json::Encode(response.ToJson());
  head.pop_back();  // the closing brace
  head += R"(,"answer":")";
  *answer_size = size - head.size() - 2;
  return head + std::string(*answer_size, 'x') + "\"}";
}

TEST_F(ClientTest, ReplyLimitIsTwoMebibytes) {
  constexpr char kTooLarge[] = "consultation response exceeds protocol limit";
  struct Case {
    const char* name;
    // Null: the client's own. Else one given by the caller, with this cap
    // (0 for none).
    std::optional<std::size_t> given_cap;
    std::size_t size;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"own client, at the limit", std::nullopt, kMaxResponseBytes, ""},
      {"own client, one byte over", std::nullopt, kMaxResponseBytes + 1, kTooLarge},
      {"given client, at the limit", 0, kMaxResponseBytes, ""},
      {"given client, one byte over", 0, kMaxResponseBytes + 1, kTooLarge},
      // The caller's own, tighter cap cut the body short while it was read.
      {"given client with a smaller cap", 1024, 2048,
       "read consultation response: response body exceeds 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t answer_size = 0;
    const std::string body = ReplyOfSize(c.size, &answer_size);
    ASSERT_EQ(body.size(), c.size);
    handler_ = [&](const FakeRequest&) { return Reply(200, body); };
    options_.HTTPClient = nullptr;
    if (c.given_cap) {
      net::ClientOptions options;
      options.max_response_bytes = *c.given_cap;
      options_.HTTPClient = std::make_shared<net::Client>(options);
    }
    ConsultationResponse response;
    const Status status =
        Client(options_).Consult(Context::Background(), SampleRequest(), &response);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_EQ(response.Answer, std::string(answer_size, 'x'));
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
  }
}

TEST_F(ClientTest, RefusesBeforeSendingAnything) {
  struct Case {
    const char* name;
    std::function<void(ClientOptions&, ConsultationRequest&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"invalid request", [](ClientOptions&, ConsultationRequest& r) { r.RequestID = "short"; },
       "invalid request_id"},
      {"plain HTTP service",
       [this](ClientOptions& c, ConsultationRequest&) {
         c.BaseURL = "http://127.0.0.1:" + std::to_string(server_->port());
       },
       "Corvane server URL must use HTTPS"},
      {"no token source", [](ClientOptions& c, ConsultationRequest&) { c.Tokens = nullptr; },
       "server session is unavailable"},
      {"token source fails",
       [](ClientOptions& c, ConsultationRequest&) {
         c.Tokens = std::make_shared<FixedTokens>(Error("session expired"));
       },
       "server session is unavailable"},
      {"blank token",
       [](ClientOptions& c, ConsultationRequest&) {
         c.Tokens = std::make_shared<FixedTokens>(std::string(" \n"));
       },
       "server session is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options = options_;
    ConsultationRequest request = SampleRequest();
    c.change(options, request);
    ConsultationResponse response;
    const Status status =
        Client(std::move(options)).Consult(Context::Background(), request, &response);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ClientTest, TimeOutAndCancellationAreSendFailures) {
  handler_ = [](const FakeRequest&) {
    FakeResponse reply;
    reply.stall = true;
    return reply;
  };

  net::ClientOptions options;
  options.timeout = 300ms;
  options_.HTTPClient = std::make_shared<net::Client>(options);
  ConsultationResponse response;
  Status status = Client(options_).Consult(Context::Background(), SampleRequest(), &response);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("send consultation request: "))
      << status.error().message();
  EXPECT_TRUE(status.error().Is(ErrorKind::kDeadlineExceeded));

  // Cancelled from another thread once the service holds the request.
  options_.HTTPClient = nullptr;
  const Context ctx = Context::WithCancel(Context::Background());
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && server_->requests().size() < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ctx.Cancel();
  });
  status = Client(options_).Consult(ctx, SampleRequest(), &response);
  canceller.join();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "send consultation request: context canceled");
  EXPECT_EQ(server_->requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::remote
