// Local mode as the service shows it (the status) and keeps it (dictation
// goes to the local transcription server or nowhere).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "core/json.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/extractor.h"
#include "journal/manager/manager.h"
#include "server/local_request.h"
#include "server/server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using ::corvane::testing::ScopedEnv;
using ::corvane::testing::TempDir;
using fakes::FakeRequest;
using fakes::FakeServer;
using fakes::JsonResponse;
using fakes::StartAnswering;

constexpr const char* kUnsetRefusal =
    "Dictation in local mode needs a local transcription server: set "
    "CORVANE_LOCAL_TRANSCRIPTION_URL";
constexpr const char* kElsewhereRefusal =
    "Dictation in local mode needs a local transcription server: "
    "CORVANE_LOCAL_TRANSCRIPTION_URL must name this computer (127.0.0.1, ::1 or localhost)";

// Keeps the words the journal was offered; finds nothing in them.
class RecordingExtractor : public journal::intake::Extractor {
 public:
  Result<journal::files::Extraction> Extract(const Context&, std::string_view raw_text) override {
    std::lock_guard<std::mutex> lock(mu_);
    offered_.emplace_back(raw_text);
    return Error("nothing to record");
  }

  std::vector<std::string> offered() {
    std::lock_guard<std::mutex> lock(mu_);
    return offered_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> offered_;
};

class LocalModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.port = kLocalTestPort;
    options_.ImagesDir = images_.path();
    options_.local.chat_model = "llama3";
    options_.local.vision_model = "llama3.2-vision";
    options_.providers.retry = fakes::InstantRetry();
  }

  HttpResponse Call(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    HttpRequest req = LocalRequest(method, path, body);
    return Server(options_).Handle(req);
  }

  // Every cloud service at once: OpenAI's transcription among them. It
  // keeps what it was asked and answers as if it had heard the recording.
  void StartCloud() {
    cloud_ = StartAnswering(JsonResponse(200, R"({"text":"cloud heard this"})"));
    ASSERT_TRUE(cloud_);
    options_.providers.openai_base_url = cloud_->url() + "/v1";
  }

  TempDir images_;
  ServerOptions options_;
  std::unique_ptr<FakeServer> cloud_;
  ScopedEnv openai_key_{"OPENAI_API_KEY", "sk-cloud-must-not-go"};
  ScopedEnv no_anthropic_{"ANTHROPIC_API_KEY", std::nullopt};
};

// The local fields close the status: the mode, the local models (always,
// so the page can offer the local model) and whether dictation can stay
// local. In local mode no cloud key is needed to be configured.
TEST_F(LocalModeTest, StatusShowsTheModeAndTheLocalModels) {
  ScopedEnv no_openai("OPENAI_API_KEY", std::nullopt);
  const struct {
    const char* name;
    bool only;
    const char* url;
    const char* tail;
  } cases[] = {
      {"off", false, "",
       R"("configured":false,"local_only":false,"local_models":{"chat":"llama3",)"
       R"("vision":"llama3.2-vision"},"local_transcription":false})"},
      {"off, with a local server", false, "http://127.0.0.1:8000/v1",
       R"("configured":false,"local_only":false,"local_models":{"chat":"llama3",)"
       R"("vision":"llama3.2-vision"},"local_transcription":true})"},
      {"on, no server", true, "",
       R"("configured":true,"local_only":true,"local_models":{"chat":"llama3",)"
       R"("vision":"llama3.2-vision"},"local_transcription":false})"},
      {"on, local server", true, "http://localhost:8000/v1",
       R"("configured":true,"local_only":true,"local_models":{"chat":"llama3",)"
       R"("vision":"llama3.2-vision"},"local_transcription":true})"},
      {"on, server elsewhere", true, "https://speech.example.com/v1",
       R"("configured":true,"local_only":true,"local_models":{"chat":"llama3",)"
       R"("vision":"llama3.2-vision"},"local_transcription":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.local.only = c.only;
    options_.local.transcription_url = c.url;
    HttpResponse res = Call("GET", "/api/status");
    EXPECT_EQ(res.status, 200);
    EXPECT_THAT(res.body, ::testing::EndsWith(std::string(c.tail) + "\n"));
  }
}

// Refused with what to set, and nothing reaches the cloud (its key is set,
// and a transcriber is given) or anywhere else.
TEST_F(LocalModeTest, DictationWithoutAServerOnThisComputerIsRefused) {
  StartCloud();
  bool given_called = false;
  options_.OpenAITranscriber = [&](const Context&, std::string_view) -> Result<std::string> {
    given_called = true;
    return std::string("given heard this");
  };
  options_.local.only = true;
  const struct {
    const char* url;
    const char* refusal;
  } cases[] = {
      {"", kUnsetRefusal},
      {"https://speech.example.com/v1", kElsewhereRefusal},
  };
  for (const auto& c : cases) {
    options_.local.transcription_url = c.url;
    HttpResponse res = Call("POST", "/api/transcribe-openai", R"({"audio":"UklGRg=="})");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, json::Encode(json::Json{{"error", c.refusal}}) + "\n") << c.url;
  }
  EXPECT_FALSE(given_called);
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(LocalModeTest, DictationGoesToTheLocalServerWithoutTheCloudKey) {
  StartCloud();
  auto local = StartAnswering(JsonResponse(200, R"({"text":" Колено болит "})"));
  ASSERT_TRUE(local);
  options_.local.only = true;
  options_.local.transcription_url = local->url() + "/v1";

  EXPECT_EQ(Call("POST", "/api/transcribe-openai", R"({"audio":"UklGRg=="})").body,
            "{\"transcript\":\"Колено болит\"}\n");
  const auto heard = local->requests();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ(heard[0].Header("Authorization"), "");
  EXPECT_THAT(heard[0].body, ::testing::Not(::testing::HasSubstr("sk-cloud")));
  EXPECT_TRUE(cloud_->requests().empty());

  // The server failing is not blamed on OpenAI; the detail names the server.
  auto failing = StartAnswering(JsonResponse(404, R"({"error":"model not found"})"));
  ASSERT_TRUE(failing);
  options_.local.transcription_url = failing->url() + "/v1";
  EXPECT_EQ(Call("POST", "/api/transcribe-openai", R"({"audio":"UklGRg=="})").body,
            "{\"error\":\"Не удалось распознать голос локальным сервером. Запись не "
            "отправлена доктору.\",\"error_detail\":\"Local transcription server rejected the "
            "request (HTTP 404): model not found.\"}\n");
  EXPECT_TRUE(cloud_->requests().empty());
}

// A chat turn's recording is heard for the journal by the local server, not
// by Gemini, even with a Gemini key.
TEST_F(LocalModeTest, ChatRecordingIsTranscribedLocally) {
  auto models = StartAnswering(JsonResponse(404, R"({"error":"not here"})"));
  ASSERT_TRUE(models);
  auto local = StartAnswering(JsonResponse(200, R"({"text":"I walked 5 km"})"));
  ASSERT_TRUE(local);
  agent::RazoraEngineOptions engine;
  engine.APIKey = "gemini-cloud-key";
  engine.Model = "gemini-flash-latest";
  engine.SystemPrompt = "prompt";
  engine.endpoints.gemini_base_url = models->url();
  engine.endpoints.ollama_base_url = models->url();
  engine.endpoints.retry = fakes::InstantRetry();
  options_.Engine = std::make_shared<agent::RazoraEngine>(std::move(engine));
  auto extractor = std::make_shared<RecordingExtractor>();
  TempDir journals;
  journal::manager::ManagerOptions journal_options;
  journal_options.BaseDir = journals.path();
  // In local mode the journal reads every turn with the local model.
  journal_options.local_extractor = extractor;
  options_.Journal = std::make_shared<journal::manager::Manager>(extractor, nullptr, nullptr,
                                                                 std::move(journal_options));
  options_.local.only = true;
  options_.local.transcription_url = local->url() + "/v1";

  Call("POST", "/api/chat",
       R"({"message":"Voice Message","audio":"UklGRg==","provider":"ollama","model":"llama3"})");
  EXPECT_EQ(local->requests().size(), 1u);
  EXPECT_THAT(extractor->offered(), ::testing::ElementsAre("I walked 5 km"));
  for (const FakeRequest& request : models->requests()) {
    EXPECT_THAT(request.target, ::testing::Not(::testing::HasSubstr("generateContent")));
  }
}

}  // namespace
}  // namespace corvane::server
