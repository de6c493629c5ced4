#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "agent/engine.h"
#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/manager/manager.h"
#include "server/chat_records.h"
#include "server/local_request.h"
#include "server/server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvane::server {
namespace {

using ::corvane::testing::ScopedEnv;
using ::corvane::testing::TempDir;
using ::corvane::testing::WriteTextFile;

// An engine with no Gemini or Anthropic key.
std::shared_ptr<agent::RazoraEngine> EngineWithOpenAIKey(std::string key) {
  agent::RazoraEngineOptions options;
  options.Model = "gemini-flash-latest";
  options.SystemPrompt = "prompt";
  options.OpenAIAPIKey = std::move(key);
  return std::make_shared<agent::RazoraEngine>(std::move(options));
}

class ServiceEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.port = 8083;
    options_.ImagesDir = images_.path();
    options_.Engine = EngineWithOpenAIKey("");
    auto patient = std::make_shared<agent::PatientData>();
    patient->ClinicalRecord = "12345";
    patient->SubjectiveObjectiveRecord = "привет";  // 12 bytes of UTF-8
    options_.PatientData = patient;
  }

  // The service as the options stand now; tests change them between calls.
  Server server() const { return Server(options_); }

  HttpResponse Call(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    HttpRequest req = LocalRequest(method, path, body);
    return server().Handle(req);
  }

  void Touch(const std::string& relative) { WriteTextFile(images_.Sub(relative), "x"); }

  TempDir images_;
  ServerOptions options_;
  // The status reads the provider keys from the environment as well.
  ::corvane::testing::ScopedEnv no_openai_{"OPENAI_API_KEY", std::nullopt};
  ::corvane::testing::ScopedEnv no_anthropic_{"ANTHROPIC_API_KEY", std::nullopt};
};

// Names only: which key settings are given, never their values.
TEST_F(ServiceEndpointsTest, StatusSaysWhichProviderSettingsAreGiven) {
  options_.Engine = EngineWithOpenAIKey("sk-VALUE-must-not-show");
  ::corvane::testing::ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-ant-VALUE-must-not-show");
  HttpResponse res = Call("GET", "/api/status");
  EXPECT_THAT(res.body,
              ::testing::EndsWith(R"("providers":{"OPENAI_API_KEY":true,"ANTHROPIC_API_KEY":true,)"
                                  R"("GEMINI_API_KEY":false},"configured":true,)"
                                  R"("local_only":false,"local_models":{"chat":"","vision":""},)"
                                  R"("local_transcription":false})"
                                  "\n"));
  EXPECT_THAT(res.body, ::testing::Not(::testing::HasSubstr("VALUE")));
}

TEST_F(ServiceEndpointsTest, StatusCountsPicturesWithFolderFallbacks) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string expected;
  };
  std::vector<std::string> seven_and_six;
  for (int i = 1; i <= 7; ++i)
    seven_and_six.push_back("LeftLegDermo/d" + std::to_string(i) + ".jpg");
  for (int i = 1; i <= 6; ++i)
    seven_and_six.push_back("LeftLegSwelling/s" + std::to_string(i) + ".png");
  const Case cases[] = {
      {"no folders",
       {},
       R"("dermo_images_count":0,"swelling_images_count":0,"recent_images":null,"journal_lines_skipped":0,"photo_intake":{"waiting":0,"notice":"","photos":[]},"providers":{"OPENAI_API_KEY":false,"ANTHROPIC_API_KEY":false,"GEMINI_API_KEY":false},"configured":false,"local_only":false,"local_models":{"chat":"","vision":""},"local_transcription":false})"},
      {"empty preferred folder falls back",
       {"LeftLegDermo/notes.txt", "left_leg_dermo/a.jpg", "left_leg_dermo/b.png",
        "left_leg_dermo/c.jpg"},
       R"("dermo_images_count":3,"swelling_images_count":0,"recent_images":["left_leg_dermo/a.jpg","left_leg_dermo/b.png","left_leg_dermo/c.jpg"],"journal_lines_skipped":0,"photo_intake":{"waiting":0,"notice":"","photos":[]},"providers":{"OPENAI_API_KEY":false,"ANTHROPIC_API_KEY":false,"GEMINI_API_KEY":false},"configured":false,"local_only":false,"local_models":{"chat":"","vision":""},"local_transcription":false})"},
      {"exact lower-case extensions only",
       {"LeftLegSwelling/PHOTO.JPG", "LeftLegSwelling/photo.jpeg", "LeftLegSwelling/ok.png",
        "LeftLegSwelling/folder.jpg/inside.jpg"},
       R"("dermo_images_count":0,"swelling_images_count":1,"recent_images":["LeftLegSwelling/ok.png"],"journal_lines_skipped":0,"photo_intake":{"waiting":0,"notice":"","photos":[]},"providers":{"OPENAI_API_KEY":false,"ANTHROPIC_API_KEY":false,"GEMINI_API_KEY":false},"configured":false,"local_only":false,"local_models":{"chat":"","vision":""},"local_transcription":false})"},
      {"ten recent images, skin photos first", seven_and_six,
       R"("dermo_images_count":7,"swelling_images_count":6,"recent_images":["LeftLegDermo/d1.jpg","LeftLegDermo/d2.jpg","LeftLegDermo/d3.jpg","LeftLegDermo/d4.jpg","LeftLegDermo/d5.jpg","LeftLegDermo/d6.jpg","LeftLegDermo/d7.jpg","LeftLegSwelling/s1.png","LeftLegSwelling/s2.png","LeftLegSwelling/s3.png"],"journal_lines_skipped":0,"photo_intake":{"waiting":0,"notice":"","photos":[]},"providers":{"OPENAI_API_KEY":false,"ANTHROPIC_API_KEY":false,"GEMINI_API_KEY":false},"configured":false,"local_only":false,"local_models":{"chat":"","vision":""},"local_transcription":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(images_.path());
    std::filesystem::create_directories(images_.path());
    for (const std::string& file : c.files) Touch(file);
    HttpResponse res = Call("DELETE", "/api/status");  // any method
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body,
              "{\"model\":\"gemini-flash-latest\",\"medical_record_bytes\":5,"
              "\"wellbeing_log_bytes\":12," +
                  c.expected + "\n");
  }
}

// The count of journal lines that could not be read comes last: those the
// start-up import passed over and those of the latest window reload.
TEST_F(ServiceEndpointsTest, StatusCountsSkippedJournalLines) {
  TempDir journals;
  WriteTextFile(journals.Sub("food/" + server().currentTime().DayString() + ".jsonl"),
                "{torn\n[]\n");
  journal::manager::ManagerOptions options;
  options.BaseDir = journals.path();
  options.import_skipped_lines = 3;
  auto manager =
      std::make_shared<journal::manager::Manager>(nullptr, nullptr, nullptr, std::move(options));
  options_.Journal = manager;
  ASSERT_TRUE(manager->PreloadRecent(server().currentTime()));

  HttpResponse res = Call("GET", "/api/status");
  EXPECT_EQ(res.status, 200);
  EXPECT_THAT(res.body,
              ::testing::EndsWith(",\"recent_images\":null,\"journal_lines_skipped\":5,\"photo_"
                                  "intake\":{\"waiting\":0,\"notice\":\"\",\"photos\":[]},"
                                  "\"providers\":{\"OPENAI_API_KEY\":false,\"ANTHROPIC_API_KEY\":"
                                  "false,\"GEMINI_API_KEY\":false},\"configured\":false,"
                                  "\"local_only\":false,\"local_models\":{\"chat\":\"\","
                                  "\"vision\":\"\"},\"local_transcription\":false}\n"));
}

TEST_F(ServiceEndpointsTest, ModelSwitchKeepsBlanksAndRefusesEmpty) {
  EXPECT_EQ(Call("GET", "/api/model").status, 405);
  for (const char* bad : {R"({"model":""})", R"({})", "{", R"({"model":7})"}) {
    HttpResponse res = Call("POST", "/api/model", bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.body, "Invalid model name\n") << bad;
  }
  HttpResponse ok = Call("POST", "/api/model", R"({"Model":"  claude-opus-5 "})");
  EXPECT_EQ(ok.body, "{\"model\":\"  claude-opus-5 \",\"status\":\"ok\"}\n");
  EXPECT_EQ(options_.Engine->CurrentModel(), "  claude-opus-5 ");
}

TEST_F(ServiceEndpointsTest, StatusNeverSeesAHalfReplacedModel) {
  const std::string a(4096, 'a');
  const std::string b(4096, 'b');
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    for (int i = 0; i < 300; ++i) {
      Call("POST", "/api/model", "{\"model\":\"" + (i % 2 ? a : b) + "\"}");
    }
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    auto status = json::OrderedJson::parse(Call("GET", "/api/status").body);
    const std::string model = status["model"];
    ASSERT_TRUE(model == a || model == b || model == "gemini-flash-latest");
    ++reads;
  }
  switcher.join();
}

TEST_F(ServiceEndpointsTest, SanitizeInput) {
  EXPECT_EQ(Call("GET", "/api/sanitize-input").status, 405);
  HttpResponse bad = Call("POST", "/api/sanitize-input", "[");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid JSON payload\n");
  // No Gemini key: the model service is unavailable, and the detail names
  // the setting to give.
  HttpResponse failed = Call("POST", "/api/sanitize-input", R"({"text":"um my knee"})");
  EXPECT_EQ(failed.body,
            "{\"error\":\"Сервис модели временно недоступен. Пожалуйста, повторите попытку.\","
            "\"error_detail\":\"Set GEMINI_API_KEY to your Gemini API key and start Corvane "
            "again.\"}\n");

  auto gemini = fakes::FakeServer::Start([](const fakes::FakeRequest&) {
    fakes::FakeResponse res;
    res.body = R"({"candidates":[{"content":{"parts":[{"text":"  # Knee pain\n"}]}}]})";
    return res;
  });
  ASSERT_TRUE(gemini);
  agent::RazoraEngineOptions options;
  options.APIKey = "key";
  options.Model = "m";
  options.SystemPrompt = "p";
  options.endpoints.gemini_base_url = (*gemini)->url();
  options_.Engine = std::make_shared<agent::RazoraEngine>(std::move(options));
  EXPECT_EQ(Call("POST", "/api/sanitize-input", R"({"text":"um my knee"})").body,
            "{\"sanitized\":\"# Knee pain\"}\n");
}

TEST_F(ServiceEndpointsTest, TranscriptionWithGivenAndBuiltInTranscriber) {
  EXPECT_EQ(Call("GET", "/api/transcribe-openai").status, 405);
  for (const char* bad : {R"({"audio":""})", R"({"audio":"  "})", "nope"}) {
    HttpResponse res = Call("POST", "/api/transcribe-openai", bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.body, "Invalid audio payload\n") << bad;
  }

  std::string heard;
  options_.OpenAITranscriber = [&](const Context&, std::string_view audio) -> Result<std::string> {
    heard = std::string(audio);
    if (audio == "bad") return Error("boom");
    return std::string("Колено болит");
  };
  EXPECT_EQ(Call("POST", "/api/transcribe-openai", R"({"audio":"UklGRg=="})").body,
            "{\"transcript\":\"Колено болит\"}\n");
  EXPECT_EQ(heard, "UklGRg==");
  EXPECT_EQ(Call("POST", "/api/transcribe-openai", R"({"audio":"bad"})").body,
            "{\"error\":\"Не удалось распознать голос через OpenAI. Запись не отправлена "
            "доктору.\"}\n");

  // Without a transcriber of its own the service uses OpenAI's, with the
  // environment's key.
  auto openai = fakes::FakeServer::Start([](const fakes::FakeRequest&) {
    fakes::FakeResponse res;
    res.body = R"({"text":" hello "})";
    return res;
  });
  ASSERT_TRUE(openai);
  ScopedEnv key("OPENAI_API_KEY", "sk-env");
  options_.OpenAITranscriber = nullptr;
  options_.providers.openai_base_url = (*openai)->url() + "/v1";
  EXPECT_EQ(Call("POST", "/api/transcribe-openai", R"({"audio":"UklGRg=="})").body,
            "{\"transcript\":\"hello\"}\n");
  ASSERT_EQ((*openai)->requests().size(), 1u);
  EXPECT_EQ((*openai)->requests()[0].target, "/v1/audio/transcriptions");
  EXPECT_EQ((*openai)->requests()[0].Header("Authorization"), "Bearer sk-env");

  // A refused key keeps the fixed text and adds what to do, without the key.
  auto refusing = fakes::FakeServer::Start([](const fakes::FakeRequest&) {
    return fakes::OpenAIError(401, "Incorrect API key provided: sk-env.", "invalid_request_error",
                              "invalid_api_key");
  });
  ASSERT_TRUE(refusing);
  options_.providers.openai_base_url = (*refusing)->url() + "/v1";
  EXPECT_EQ(Call("POST", "/api/transcribe-openai", R"({"audio":"UklGRg=="})").body,
            "{\"error\":\"Не удалось распознать голос через OpenAI. Запись не отправлена "
            "доктору.\",\"error_detail\":\"OpenAI refused the API key (HTTP 401): Incorrect API "
            "key provided: [key]. Check OPENAI_API_KEY.\"}\n");
}

TEST(PublicProviderErrorTest, DeadlinesThroughWrappingGiveTheTimeoutText) {
  EXPECT_EQ(publicProviderError(Error("context deadline exceeded", ErrorKind::kDeadlineExceeded)
                                    .Wrap("OpenAI API HTTP error")),
            "Сервис модели не ответил вовремя. Пожалуйста, повторите попытку.");
  EXPECT_EQ(publicProviderError(Error("OpenAI API error: quota")),
            "Сервис модели временно недоступен. Пожалуйста, повторите попытку.");
}

}  // namespace
}  // namespace corvane::server
