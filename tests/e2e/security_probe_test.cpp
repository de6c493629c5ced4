#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint16_t kPort = kCorvanePort;
constexpr const char* kSecret = "SECRET-OUTSIDE-THE-DATA-ROOT";
constexpr const char* kJSON = "Content-Type: application/json\r\n";

// Hostile requests against the running binary: foreign sites, paths that
// try to climb out of the image folder, links that lead out of the data
// root, and bodies built to exhaust the parser. Each is refused or answered
// as any bad request is; nothing outside the data root is read or written,
// and the process goes on serving.
class SecurityProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
      fakes::FakeResponse res;
      if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
        res.body =
            R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":false,\"operations\":[],\"summary\":\"\",\"ambiguities\":[]}"}}]})";
      } else {
        res.body = R"({"choices":[{"message":{"content":"Understood."}}]})";
      }
      return res;
    });
    ASSERT_TRUE(fake) << fake.error().message();
    fake_ = std::move(*fake);

    // A first start makes the data root; then links out of it are planted.
    auto first = StartCorvane(tmp_, fake_->url());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Stop(*first), 0);
    namespace fs = std::filesystem;
    fs::create_directories(tmp_.Sub("outside"));
    ASSERT_TRUE(WriteFileAtomic(tmp_.Sub("outside/secret.md"), kSecret, 0600));
    ASSERT_TRUE(WriteFileAtomic(tmp_.Sub("outside/secret.jpg"), kSecret, 0600));
    const std::string records = tmp_.Sub("data/PatientData/Records");
    fs::create_directories(records);
    ASSERT_TRUE(WriteFileAtomic(records + "/Visible.md", "VISIBLE-RECORD", 0600));
    fs::create_directory_symlink(tmp_.Sub("outside"), records + "/LinkedFolder");
    fs::create_directory_symlink(tmp_.Sub("outside"), tmp_.Sub("data/PatientData/Images/out"));

    corvane_ = StartCorvane(tmp_, fake_->url());
    ASSERT_NE(corvane_, nullptr);
  }

  void TearDown() override {
    if (corvane_ != nullptr) {
      EXPECT_EQ(Stop(*corvane_), 0);
    }
    // Nothing was written next to the secret.
    std::vector<std::string> outside;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.Sub("outside"))) {
      outside.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(outside, ::testing::UnorderedElementsAre("secret.md", "secret.jpg"));
  }

  // The process still answers an ordinary request.
  void ExpectStillServing() { EXPECT_EQ(Request(kPort, "GET", "/api/status").status, 200); }

  TempDir tmp_;
  std::unique_ptr<fakes::FakeServer> fake_;
  std::unique_ptr<Process> corvane_;
};

TEST_F(SecurityProbeTest, ForeignSitesAreRefusedBeforeAnythingHappens) {
  const std::string chat = R"({"message":"I ate an apple"})";
  auto send = [&](const std::string& headers) {
    return SendRaw(kPort, "POST /api/chat HTTP/1.1\r\n" + headers +
                              "Connection: close\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(chat.size()) + "\r\n\r\n" + chat);
  };
  struct Probe {
    std::string headers;
    std::string body;
  };
  const std::vector<Probe> probes = {
      {"Host: evil.example:8083\r\n", "Forbidden: unexpected Host header\n"},
      {"Host: 127.0.0.1.evil.example:8083\r\n", "Forbidden: unexpected Host header\n"},
      {"Host: 127.0.0.1:8083\r\nHost: evil.example\r\n", "Forbidden: unexpected Host header\n"},
      {"Host: 127.0.0.1:8083\r\nOrigin: http://evil.example\r\n",
       "Forbidden: cross-origin request\n"},
      {"Host: 127.0.0.1:8083\r\nOrigin: null\r\n", "Forbidden: cross-origin request\n"},
      {"Host: localhost:8083\r\nOrigin: http://localhost:8083.evil.example\r\n",
       "Forbidden: cross-origin request\n"},
  };
  for (const Probe& probe : probes) {
    RawResponse res = send(probe.headers);
    EXPECT_EQ(res.status, 403) << probe.headers;
    EXPECT_EQ(res.body, probe.body) << probe.headers;
  }
  EXPECT_TRUE(fake_->requests().empty()) << "a refused request reached the providers";
  ExpectStillServing();
}

TEST_F(SecurityProbeTest, ImagePathsNeverLeaveTheImageFolder) {
  const std::vector<std::string> targets = {
      "/api/patient-images/%2e%2e/%2e%2e/%2e%2e/outside/secret.jpg",
      "/api/patient-images/%2E%2E%2F%2E%2E%2F%2E%2E%2Foutside%2Fsecret.jpg",
      "/api/patient-images/%252e%252e/%252e%252e/%252e%252e/outside/secret.jpg",
      "/api/patient-images/..%5c..%5c..%5coutside%5csecret.jpg",
      "/api/patient-images/..\\..\\..\\outside\\secret.jpg",
      "/api/patient-images/../../../outside/secret.jpg",
      "/api/patient-images/out/secret.jpg",
      "/api/patient-images/out/",
      "/api/patient-images/%00/secret.jpg",
  };
  for (const std::string& target : targets) {
    RawResponse res = Request(kPort, "GET", target);
    EXPECT_NE(res.status, 200) << target;
    EXPECT_THAT(res.body, Not(HasSubstr(kSecret))) << target;
    // A redirect may only lead to another path under the same route.
    if (res.status == 301) {
      RawResponse followed = Request(kPort, "GET", res.headers["location"]);
      EXPECT_NE(followed.status, 200) << target << " -> " << res.headers["location"];
      EXPECT_THAT(followed.body, Not(HasSubstr(kSecret)));
    }
  }
  ExpectStillServing();
}

TEST_F(SecurityProbeTest, LinkedRecordFolderIsNotReadIntoThePhysiciansContext) {
  RawResponse res = Request(kPort, "POST", "/api/chat", kJSON, R"({"message":"hello"})");
  EXPECT_EQ(res.status, 200);
  bool saw_physician = false;
  for (const auto& req : fake_->requests()) {
    EXPECT_THAT(req.body, Not(HasSubstr(kSecret)));
    if (req.body.find("VISIBLE-RECORD") != std::string::npos) saw_physician = true;
  }
  EXPECT_TRUE(saw_physician) << "the ordinary record should reach the physician";
}

TEST_F(SecurityProbeTest, HugeAndDeeplyNestedBodiesAreHandledLikeAnyOther) {
  const std::string deep_array = std::string(200'000, '[') + std::string(200'000, ']');
  std::string deep_object;
  for (int i = 0; i < 100'000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(100'000, '}');
  const std::string huge = R"({"message":")" + std::string(64 << 20, 'x');  // unterminated

  // Nesting past the reader's limit is refused even under a key the request
  // does not know: no tree that deep is ever built.
  for (const char* route : {"/api/chat", "/api/sanitize-input", "/api/model"}) {
    for (const std::string* body : std::vector<const std::string*>{&deep_array, &deep_object}) {
      RawResponse res = Request(kPort, "POST", route, kJSON, *body);
      EXPECT_EQ(res.status, 400) << route << " body of " << body->size() << " bytes";
    }
    // Beyond every route's body limit: refused on its headers.
    RawResponse too_large = Request(kPort, "POST", route, kJSON, huge);
    EXPECT_EQ(too_large.status, 413) << route;
  }
  // Deep nesting beside a sibling key once overflowed the stack.
  RawResponse confirm = Request(kPort, "POST", "/api/journal/confirm", kJSON,
                                R"({"token": )" + deep_array + R"(, "approved": true})");
  EXPECT_EQ(confirm.status, 400);
  EXPECT_EQ(confirm.body, "Invalid confirmation\n");
  ExpectStillServing();
}

// Bodies that claim or bring more than a route takes are refused on their
// headers (a declared petabyte once ended the process), with any Host.
TEST_F(SecurityProbeTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  for (const std::string host : {"127.0.0.1:8083", "evil.example"}) {
    for (const char* route : {"/api/journal/confirm", "/api/chat", "/nowhere"}) {
      RawResponse res =
          SendRaw(kPort, std::string("POST ") + route + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                             kJSON + "Content-Length: 1000000000000000\r\n\r\n{\"token\":");
      EXPECT_EQ(res.status, 413) << route << " " << host;
      EXPECT_EQ(res.headers["connection"], "close") << route;
    }
  }
  // A chunked body is counted as it arrives.
  std::string chunked = "POST /api/model HTTP/1.1\r\nHost: 127.0.0.1:8083\r\n" +
                        std::string(kJSON) + "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 40; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(SendRaw(kPort, chunked).status, 413);
  EXPECT_TRUE(fake_->requests().empty()) << "a refused request reached the providers";
  ExpectStillServing();
}

// A client that stops half-way through its headers holds only its own
// connection: everything else is answered meanwhile.
TEST_F(SecurityProbeTest, AStalledClientHoldsUpNoOtherRequest) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string partial = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:8083\r\nContent-Le";
  ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  for (int i = 0; i < 5; ++i) ExpectStillServing();
  ::close(fd);
}

// Other sites can neither use the patient's files and endpoints from their
// pages nor frame the page; a link to the page itself still opens it.
TEST_F(SecurityProbeTest, OtherSitesCannotEmbedFrameOrCallIn) {
  ASSERT_TRUE(
      WriteFileAtomic(tmp_.Sub("data/PatientData/Images/photo.jpg"), "\xff\xd8\xffjpeg", 0600));
  auto get = [&](const std::string& target, const std::string& site, const std::string& mode,
                 const std::string& dest) {
    return Request(kPort, "GET", target,
                   "Sec-Fetch-Site: " + site + "\r\nSec-Fetch-Mode: " + mode +
                       "\r\nSec-Fetch-Dest: " + dest + "\r\n");
  };
  struct Probe {
    std::string target, site, mode, dest;
    int status;
  };
  const Probe probes[] = {
      {"/api/patient-images/photo.jpg", "cross-site", "no-cors", "image", 403},
      {"/api/patient-images/photo.jpg", "same-site", "no-cors", "image", 403},
      {"/api/status", "cross-site", "no-cors", "script", 403},
      {"/", "cross-site", "navigate", "iframe", 403},
      {"/api/patient-images/photo.jpg", "cross-site", "navigate", "document", 403},
      {"/", "cross-site", "navigate", "document", 200},
      {"/", "none", "navigate", "document", 200},
      {"/api/patient-images/photo.jpg", "same-origin", "no-cors", "image", 200},
  };
  for (const Probe& p : probes) {
    RawResponse res = get(p.target, p.site, p.mode, p.dest);
    EXPECT_EQ(res.status, p.status) << p.target << " " << p.site << " " << p.dest;
    EXPECT_EQ(res.headers["x-content-type-options"], "nosniff") << p.target;
    if (p.status == 403) {
      EXPECT_EQ(res.body, "Forbidden: cross-site request\n");
    }
  }
  const std::string chat = R"({"message":"I ate an apple"})";
  EXPECT_EQ(Request(kPort, "POST", "/api/chat",
                    kJSON + std::string("Sec-Fetch-Site: same-site\r\n"), chat)
                .status,
            403);
  EXPECT_TRUE(fake_->requests().empty()) << "a refused request reached the providers";

  RawResponse page = Request(kPort, "GET", "/");
  EXPECT_THAT(page.headers["content-security-policy"], HasSubstr("frame-ancestors 'none'"));
  EXPECT_THAT(page.headers["content-security-policy"], HasSubstr("script-src 'sha256-"));
  EXPECT_EQ(page.headers["x-frame-options"], "DENY");
  RawResponse photo = Request(kPort, "GET", "/api/patient-images/photo.jpg");
  EXPECT_EQ(photo.headers["cross-origin-resource-policy"], "same-origin");
  EXPECT_EQ(Request(kPort, "GET", "/nonexistent").headers["x-content-type-options"], "nosniff");
}

}  // namespace
}  // namespace corvane::testing
