#include "net/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_server.h"
#include "fakes/multipart.h"
#include "fakes/self_signed_cert.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvane::net {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

using ::corvane::testing::ScopedEnv;

std::unique_ptr<FakeServer> StartServer(fakes::Handler handler,
                                        std::optional<fakes::TlsFiles> tls = std::nullopt) {
  auto server = FakeServer::Start(std::move(handler), std::move(tls));
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

// Answers with the request's body, its method and target, and every X-
// header it carried as X-Echo-<name>.
FakeResponse Echo(const FakeRequest& request) {
  FakeResponse response;
  response.headers = {
      {"Content-Type", "text/plain"}, {"X-Method", request.method}, {"X-Target", request.target}};
  for (const auto& [name, value] : request.headers) {
    if (name.size() > 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-') {
      response.headers.emplace_back("X-Echo-" + name, value);
    }
  }
  response.body = request.body;
  return response;
}

FakeResponse Stall(const FakeRequest&) {
  FakeResponse response;
  response.stall = true;
  return response;
}

TEST(ClientTest, SendsMethodTargetHeadersAndBody) {
  auto server = StartServer(Echo);
  ASSERT_TRUE(server);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/v1/models?page=2&q=a%20b", ""},
      {"POST", "/v1/chat/completions", R"({"model":"m","messages":[{"role":"user"}]})"},
      {"POST", "/empty", ""},
      {"PUT", "/put", "{}"},
      {"DELETE", "/items/7", ""},
      {"POST", "/large", std::string(2 << 20, 'j')},  // large enough for libcurl's Expect
  };
  Client client;
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.url = server->url() + c.target;
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer sk-test"},
                       {"X-Api-Key", "key value"},
                       {"X-Empty", ""}};
    request.body = c.body;
    auto response = client.Do(Context::Background(), request);
    ASSERT_TRUE(response) << c.method << " " << c.target << ": " << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->Header("x-method"), c.method);
    EXPECT_EQ(response->Header("X-TARGET"), c.target);
    EXPECT_EQ(response->Header("x-echo-x-api-key"), "key value");
    EXPECT_EQ(response->Header("X-Echo-X-Empty"), "");
    EXPECT_EQ(response->Header("X-Absent"), "");

    FakeRequest seen = server->requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.Header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(seen.Header("content-type"), "application/json");
    EXPECT_EQ(seen.Header("Expect"), "");
    bool has_empty = false;
    for (const auto& [name, value] : seen.headers) has_empty |= name == "X-Empty" && value.empty();
    EXPECT_TRUE(has_empty) << "a header with an empty value is still sent";
  }
}

TEST(ClientTest, RejectsHeadersThatWouldSplitTheRequest) {
  auto server = StartServer(Echo);
  ASSERT_TRUE(server);
  Client client;
  for (auto header : {std::pair<std::string, std::string>{"X-Bad", "a\r\nX-Injected: 1"},
                      {"X-Bad\nName", "v"},
                      {"X-Colon:", "v"},
                      {"", "v"}}) {
    Request request;
    request.url = server->url();
    request.headers = {header};
    auto response = client.Do(Context::Background(), request);
    ASSERT_FALSE(response) << header.first;
    EXPECT_THAT(response.error().message(), HasSubstr("net: invalid header"));
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST(ClientTest, MultipartPartsArriveInOrderWithNamesAndTypes) {
  auto server = StartServer(Echo);
  ASSERT_TRUE(server);
  const std::string audio("RIFF\0\x01\xff\r\n--not-a-boundary\r\n", 27);
  Request request;
  request.url = server->url() + "/v1/audio/transcriptions";
  request.headers = {{"Authorization", "Bearer sk-test"}};
  request.multipart = Multipart{
      {"model", "whisper-1", std::nullopt, std::nullopt},
      {"file", audio, "voice note.wav", "audio/wav"},
      {"prompt", "Grüße \"quoted\"", std::nullopt, "text/plain; charset=utf-8"},
      {"response_format", "json", std::nullopt, std::nullopt},
  };
  auto response = Client().Do(Context::Background(), request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);

  FakeRequest seen = server->requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  auto parts = fakes::ParseMultipart(seen.Header("Content-Type"), seen.body);
  ASSERT_TRUE(parts) << parts.error().message();
  ASSERT_EQ(parts->size(), 4u);
  for (size_t i = 0; i < parts->size(); ++i) {
    const MultipartPart& sent = (*request.multipart)[i];
    const fakes::FakePart& got = (*parts)[i];
    EXPECT_EQ(got.name, sent.name);
    EXPECT_EQ(got.data, sent.value) << sent.name;
    EXPECT_EQ(got.filename, sent.filename) << sent.name;
    EXPECT_EQ(got.content_type, sent.content_type) << sent.name;
  }

  request.body = "both";
  auto both = Client().Do(Context::Background(), request);
  ASSERT_FALSE(both);
  EXPECT_THAT(both.error().message(), HasSubstr("either a body or multipart"));
}

TEST(ClientTest, NonSuccessStatusesAreResponses) {
  auto server = StartServer([](const FakeRequest& request) {
    FakeResponse response;
    response.status = std::stoi(request.target.substr(1));
    if (response.status != 204) response.body = R"({"error":{"message":"no"}})";
    if (response.status == 302) response.headers = {{"Location", "/200"}};
    return response;
  });
  ASSERT_TRUE(server);
  Client client;
  for (int status : {201, 204, 302, 400, 401, 404, 429, 500, 503}) {
    Request request;
    request.url = server->url() + "/" + std::to_string(status);
    auto response = client.Do(Context::Background(), request);
    ASSERT_TRUE(response) << status << ": " << response.error().message();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, status == 204 ? "" : R"({"error":{"message":"no"}})");
  }

  // Redirects are answers too, unless following them is asked for.
  ClientOptions follow;
  follow.follow_redirects = true;
  Request request;
  request.url = server->url() + "/302";
  auto followed = Client(follow).Do(Context::Background(), request);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(server->requests().back().target, "/200");
}

TEST(ClientTest, ResponseSizeCap) {
  auto server = StartServer([](const FakeRequest& request) {
    FakeResponse response;
    response.body = std::string(std::stoul(request.target.substr(1)), 'b');
    return response;
  });
  ASSERT_TRUE(server);
  struct Case {
    size_t cap;
    size_t size;
    bool fits;
  };
  const Case cases[] = {
      {100, 100, true},       {100, 101, false},  {100, 0, true},
      {1000, 1 << 20, false}, {0, 1 << 20, true},
  };
  for (const Case& c : cases) {
    ClientOptions options;
    options.max_response_bytes = c.cap;
    Request request;
    request.url = server->url() + "/" + std::to_string(c.size);
    auto response = Client(options).Do(Context::Background(), request);
    if (c.fits) {
      ASSERT_TRUE(response) << c.cap << "/" << c.size << ": " << response.error().message();
      EXPECT_EQ(response->body.size(), c.size);
    } else {
      ASSERT_FALSE(response) << c.cap << "/" << c.size;
      EXPECT_TRUE(response.error().Is(ErrorKind::kTooLarge));
      EXPECT_EQ(response.error().message(),
                "response body exceeds " + std::to_string(c.cap) + " bytes");
    }
  }
}

TEST(ClientTest, TimeoutsEndAStalledExchange) {
  auto server = StartServer(Stall);
  ASSERT_TRUE(server);
  Request request;
  request.url = server->url() + "/slow";

  ClientOptions short_timeout;
  short_timeout.timeout = 200ms;
  auto timed_out = Client(short_timeout).Do(Context::Background(), request);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(timed_out.error().message(), "context deadline exceeded (client timeout exceeded)");

  ClientOptions long_timeout;
  long_timeout.timeout = 60s;
  auto delayed = StartServer([](const FakeRequest&) {
    FakeResponse response;
    response.delay = 50ms;
    response.body = "worth the wait";
    return response;
  });
  ASSERT_TRUE(delayed);
  Request slow_but_in_time;
  slow_but_in_time.url = delayed->url();
  auto answered = Client(long_timeout).Do(Context::Background(), slow_but_in_time);
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(answered->body, "worth the wait");

  auto deadline =
      Client(long_timeout).Do(Context::WithTimeout(Context::Background(), 200ms), request);
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(deadline.error().message(), "context deadline exceeded");
}

TEST(ClientTest, CancellationFromAnotherThread) {
  std::latch arrived(1);
  auto server = StartServer([&](const FakeRequest& request) {
    arrived.count_down();
    return Stall(request);
  });
  ASSERT_TRUE(server);
  Context ctx = Context::WithCancel(Context::Background());
  std::thread canceller([&] {
    arrived.wait();  // the server holds the request now
    ctx.Cancel();
  });
  Request request;
  request.url = server->url() + "/stalls";
  auto response = Client().Do(ctx, request);
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(response.error().message(), "context canceled");

  // An already cancelled context sends nothing.
  auto again = Client().Do(ctx, request);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(server->requests().size(), 1u);
}

// Calls in turn share one kept-alive connection; one cut short closes its
// own, and calls at the same time each have one of their own.
TEST(ClientTest, ConnectionsAreKeptForTheNextCall) {
  std::atomic<bool> stall{false};
  std::latch both(2);
  auto server = StartServer([&](const FakeRequest& request) {
    if (request.target == "/together") {
      both.count_down();
      return Stall(request);
    }
    return stall ? Stall(request) : Echo(request);
  });
  ASSERT_TRUE(server);
  const Client client;
  Request request;
  request.url = server->url() + "/one";
  for (int i = 0; i < 3; ++i) {
    auto response = client.Do(Context::Background(), request);
    ASSERT_TRUE(response) << response.error().message();
  }
  EXPECT_EQ(server->Connections(), 1);

  stall = true;
  Context ctx = Context::WithTimeout(Context::Background(), 200ms);
  ASSERT_FALSE(client.Do(ctx, request));
  stall = false;
  auto after = client.Do(Context::Background(), request);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(server->Connections(), 2) << "the cut exchange's connection is not reused";

  // A copy shares the kept connections; two calls at once need two.
  const Client copy = client;
  Request together;
  together.url = server->url() + "/together";
  std::thread releaser([&] {
    both.wait();
    server->Release();
  });
  std::thread other([&] { EXPECT_TRUE(copy.Do(Context::Background(), together)); });
  EXPECT_TRUE(client.Do(Context::Background(), together));
  other.join();
  releaser.join();
  EXPECT_EQ(server->Connections(), 3);
  EXPECT_TRUE(copy.Do(Context::Background(), request));
  EXPECT_EQ(server->Connections(), 3);
}

TEST(ClientTest, ReleasedStallAnswersAndStoppedServerDropsTheExchange) {
  std::latch arrived(1);
  auto server = StartServer([&](const FakeRequest& request) {
    arrived.count_down();
    FakeResponse response = Stall(request);
    response.body = "late";
    return response;
  });
  ASSERT_TRUE(server);
  Request request;
  request.url = server->url();

  std::thread releaser([&] {
    arrived.wait();
    server->Release();
  });
  auto released = Client().Do(Context::Background(), request);
  releaser.join();
  ASSERT_TRUE(released) << released.error().message();
  EXPECT_EQ(released->body, "late");

  // A server stopping under a stalled exchange ends it with a transfer error,
  // marked as one that brought no byte of an answer (so it may be retried).
  std::latch second(1);
  auto stopping = StartServer([&](const FakeRequest& request) {
    second.count_down();
    return Stall(request);
  });
  ASSERT_TRUE(stopping);
  request.url = stopping->url();
  std::thread stopper([&] {
    second.wait();
    stopping.reset();
  });
  auto dropped = Client().Do(Context::Background(), request);
  stopper.join();
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().Is(ErrorKind::kNoAnswer)) << dropped.error().message();
  EXPECT_FALSE(dropped.error().message().empty());
}

TEST(ClientTest, TransferErrorsCarryLibcurlsDetail) {
  std::string url;
  {
    auto server = StartServer(Echo);
    ASSERT_TRUE(server);
    url = server->url();
  }  // nothing listens there any more
  Request request;
  request.url = url;
  auto response = Client().Do(Context::Background(), request);
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("Couldn't connect to server: "));
  EXPECT_THAT(response.error().message(), HasSubstr("127.0.0.1"));
}

TEST(ClientTest, LoopbackBypassesProxies) {
  auto server = StartServer(Echo);
  ASSERT_TRUE(server);
  // A proxy that does not exist: using it would fail the request.
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:1");
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  ScopedEnv no_proxy_lower("no_proxy", std::nullopt);
  Request request;
  request.url = server->url() + "/direct";
  auto response = Client().Do(Context::Background(), request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->Header("X-Target"), "/direct");
}

TEST(ClientTest, HttpsVerifiesThePeer) {
  testing::TempDir dir;
  auto trusted = fakes::WriteSelfSignedCert(dir.path(), "trusted");
  auto other = fakes::WriteSelfSignedCert(dir.path(), "other");
  ASSERT_TRUE(trusted) << trusted.error().message();
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(testing::PermissionBits(trusted->key_file), 0600u);
  auto server = StartServer(Echo, *trusted);
  ASSERT_TRUE(server);
  ASSERT_THAT(server->url(), ::testing::StartsWith("https://127.0.0.1:"));
  const std::string localhost_url = "https://localhost:" + std::to_string(server->port());

  struct Case {
    const char* name;
    std::string option_ca;
    std::optional<std::string> env_ca;
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"trusted by option", trusted->cert_file, std::nullopt, server->url(), true},
      {"trusted by SSL_CERT_FILE", "", trusted->cert_file, server->url(), true},
      {"option wins over SSL_CERT_FILE", trusted->cert_file, other->cert_file, server->url(), true},
      {"trusted, by DNS name", trusted->cert_file, std::nullopt, localhost_url, true},
      {"other certificate", other->cert_file, std::nullopt, server->url(), false},
      {"other via SSL_CERT_FILE", "", other->cert_file, server->url(), false},
      {"system bundle", "", std::nullopt, server->url(), false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("SSL_CERT_FILE", c.env_ca);
    ClientOptions options;
    options.ca_file = c.option_ca;
    Client client(options);  // reads SSL_CERT_FILE here
    Request request;
    request.method = "POST";
    request.url = c.url + "/secure";
    request.body = "over tls";
    auto response = client.Do(Context::Background(), request);
    if (c.ok) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message();
      EXPECT_EQ(response->body, "over tls");
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_THAT(response.error().message(), HasSubstr("certificate")) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::net
