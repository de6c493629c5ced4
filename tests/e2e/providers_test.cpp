#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr uint16_t kPort = 8083;

// Every chat turn is first offered to the journal: its extraction request
// (recognised by its response format) is told the message is not journal
// material, and only the chat request reaches `chat`.
fakes::Handler NotJournalMaterial(fakes::Handler chat) {
  return [chat](const fakes::FakeRequest& req) {
    if (req.body.find("\"journal_operation_extraction\"") == std::string::npos) return chat(req);
    fakes::FakeResponse res;
    res.body =
        R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":false,\"operations\":[],\"summary\":\"\",\"ambiguities\":[]}"}}]})";
    return res;
  };
}

// The real binary with no consultation credential, so chat turns take the
// direct path to a fake OpenAI service on loopback.
class DirectProviderTest : public ::testing::Test {
 protected:
  void Start(fakes::Handler handler, const std::string& key = "sk-test-key") {
    auto fake = fakes::FakeServer::Start(NotJournalMaterial(std::move(handler)));
    ASSERT_TRUE(fake) << fake.error().message();
    fake_ = std::move(*fake);
    corvane_ = std::make_unique<Process>(
        std::vector<std::string>{"CORVANE3_DATA_ROOT=" + tmp_.Sub("data"),
                                 "HOME=" + tmp_.Sub("home"), "PATH=/usr/bin:/bin", "TZ=UTC",
                                 "OPENAI_API_KEY=" + key,
                                 "OPENAI_BASE_URL=" + fake_->url() + "/v1"},
        /*with_log=*/true);
    int rules = 0;
    while (auto line = corvane_->ReadLine()) {
      if (*line == std::string(65, '-') && ++rules == 2) break;
    }
  }

  void TearDown() override {
    if (corvane_ == nullptr) return;
    if (fake_) fake_->Release();
    Request(kPort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
    EXPECT_EQ(corvane_->Wait(std::chrono::seconds(15)), 0);
  }

  // Everything the binary printed and logged after start-up, once it ended.
  std::string Output() {
    Request(kPort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
    std::string text;
    while (auto line = corvane_->ReadLine()) text += *line + "\n";
    return text;
  }

  // The physician's requests, without the journal's.
  std::vector<fakes::FakeRequest> ChatRequests() const {
    std::vector<fakes::FakeRequest> chat;
    for (const fakes::FakeRequest& req : fake_->requests()) {
      if (req.body.find("\"journal_operation_extraction\"") == std::string::npos) {
        chat.push_back(req);
      }
    }
    return chat;
  }

  TempDir tmp_;
  std::unique_ptr<fakes::FakeServer> fake_;
  std::unique_ptr<Process> corvane_;
};

TEST_F(DirectProviderTest, AnswerAndTitleComeFromTheProvider) {
  Start([](const fakes::FakeRequest&) {
    fakes::FakeResponse res;
    res.body =
        R"({"choices":[{"message":{"content":"Raise the leg.\n<!-- report-title-en: leg swelling first aid -->"}}]})";
    return res;
  });
  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"My leg is swollen"})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body,
            "{\"response\":\"Raise the leg.\",\"report_title\":\"Leg Swelling First Aid\"}\n");

  // The journal's extraction first, then the chat.
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, HasSubstr("journal_operation_extraction"));
  EXPECT_EQ(requests[1].target, "/v1/chat/completions");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer sk-test-key");
  EXPECT_THAT(requests[1].body, HasSubstr("My leg is swollen"));
  EXPECT_THAT(requests[1].body, HasSubstr("Provider: OpenAI. Model: gpt-5.6-luna."));

  RawResponse status = Request(kPort, "GET", "/api/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(
      status.body,
      "{\"model\":\"gemini-flash-latest\",\"medical_record_bytes\":0,\"wellbeing_log_bytes\":0,"
      "\"dermo_images_count\":0,\"swelling_images_count\":0,\"recent_images\":null,"
      "\"journal_lines_skipped\":0,\"photo_intake\":{\"waiting\":0,\"notice\":\"\","
      "\"photos\":[]},\"providers\":{\"OPENAI_API_KEY\":true,\"ANTHROPIC_API_KEY\":false,"
      "\"GEMINI_API_KEY\":false},\"configured\":true,\"local_only\":false,"
      "\"local_models\":{\"chat\":\"llama3\",\"vision\":\"llama3.2-vision\"},"
      "\"local_transcription\":false}\n");
}

// The provider never answers: after the engine's 90-second limit the patient
// gets the time-out text.
TEST_F(DirectProviderTest, SlowProviderGivesTheTimeoutText) {
  Start([](const fakes::FakeRequest&) {
    fakes::FakeResponse res;
    res.stall = true;
    return res;
  });
  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"hello"})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body,
            "{\"response\":\"\",\"error\":\"Сервис модели не ответил вовремя. Пожалуйста, "
            "повторите попытку.\",\"error_detail\":\"OpenAI did not answer in time. Try again, or "
            "pick another model.\"}\n");
}

// A refusal is an error that quotes the model, and the refused turn is not
// kept: the next request holds no trace of it and no null or empty content.
TEST_F(DirectProviderTest, RefusalIsAnErrorAndLeavesNoEmptyTurnBehind) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  Start([calls](const fakes::FakeRequest&) {
    if (calls->fetch_add(1) == 0) return fakes::OpenAIRefusal("I can't help with that request.");
    return fakes::OpenAIText("Rest and ice the knee.");
  });
  RawResponse refused = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                                R"({"message":"first question"})");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body,
            "{\"response\":\"\",\"error\":\"Сервис модели временно недоступен. Пожалуйста, "
            "повторите попытку.\",\"error_detail\":\"OpenAI declined to answer: I can't help "
            "with that request.\"}\n");

  RawResponse answered = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                                 R"({"message":"my knee"})");
  EXPECT_THAT(answered.body, HasSubstr("Rest and ice the knee."));
  auto chat = ChatRequests();
  ASSERT_EQ(chat.size(), 2u);
  const json::OrderedJson body = json::OrderedJson::parse(chat[1].body);
  for (const auto& message : body["messages"]) {
    ASSERT_TRUE(message["content"].is_array()) << message.dump();
    EXPECT_FALSE(message["content"].empty()) << message.dump();
    EXPECT_NE(message["role"], "assistant") << message.dump();
  }
  EXPECT_THAT(chat[1].body, ::testing::Not(HasSubstr("first question")));
}

// A 429 with Retry-After: 1 is asked again once, after the wait, and the
// patient gets the answer.
TEST_F(DirectProviderTest, RateLimitedTurnIsRetriedAfterTheWaitAsked) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  Start([calls](const fakes::FakeRequest&) {
    if (calls->fetch_add(1) == 0) {
      return fakes::OpenAIError(429, "Rate limit reached for requests", "requests",
                                "rate_limit_exceeded", "1");
    }
    return fakes::OpenAIText("Keep the leg raised.");
  });
  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"My leg is swollen"})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_THAT(chat.body, HasSubstr("\"response\":\"Keep the leg raised.\""));
  EXPECT_EQ(ChatRequests().size(), 2u);
  EXPECT_THAT(Output(), HasSubstr("[OpenAI]: HTTP 429, attempt 1 of 3; retrying in 1 s"));
}

// A refused key: the detail names the provider and the status, and neither
// the reply nor the log holds the key, even when the service quotes it.
TEST_F(DirectProviderTest, RefusedKeyIsExplainedWithoutTheKey) {
  const std::string key = "sk-proj-RECOGNISABLE-7731";
  Start(
      [key](const fakes::FakeRequest&) {
        return fakes::OpenAIError(401, "Incorrect API key provided: " + key + ".",
                                  "invalid_request_error", "invalid_api_key");
      },
      key);
  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"hello"})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_THAT(chat.body,
              HasSubstr("\"error_detail\":\"OpenAI refused the API key (HTTP 401): Incorrect API "
                        "key provided: [key]. Check OPENAI_API_KEY.\""));
  EXPECT_THAT(chat.body, ::testing::Not(HasSubstr(key)));
  EXPECT_EQ(ChatRequests().size(), 1u);  // a refused key is not asked again

  const std::string log = Output();
  EXPECT_THAT(log, HasSubstr("[Chat]: model call failed: OpenAI refused the API key (HTTP 401)"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(key)));
}

}  // namespace
}  // namespace corvane::testing
