#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/process.h"
#include "fakes/fake_server.h"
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
  void Start(fakes::Handler handler) {
    auto fake = fakes::FakeServer::Start(NotJournalMaterial(std::move(handler)));
    ASSERT_TRUE(fake) << fake.error().message();
    fake_ = std::move(*fake);
    corvane_ = std::make_unique<Process>(std::vector<std::string>{
        "CORVANE3_DATA_ROOT=" + tmp_.Sub("data"), "HOME=" + tmp_.Sub("home"), "PATH=/usr/bin:/bin",
        "TZ=UTC", "OPENAI_API_KEY=sk-test-key", "OPENAI_BASE_URL=" + fake_->url() + "/v1"});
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
      "\"photos\":[]}}\n");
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
            "повторите попытку.\"}\n");
}

}  // namespace
}  // namespace corvane::testing
