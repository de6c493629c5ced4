#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/http_client.h"
#include "e2e/process.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"
#include "support/visit_notes.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr uint16_t kPort = 8083;

// Anthropic refuses a prompt over the model's window with a 400
// invalid_request_error. The fake counts a token per 4 bytes, about what
// English text takes; Haiku 4.5 reads 200k tokens.
constexpr std::size_t kHaikuWindowTokens = 200'000;

fakes::FakeResponse Anthropic(const fakes::FakeRequest& req) {
  fakes::FakeResponse res;
  res.headers = {{"Content-Type", "application/json"}};
  const std::size_t tokens = req.body.size() / 4;
  if (tokens > kHaikuWindowTokens) {
    res.status = 400;
    res.body =
        R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: )" +
        std::to_string(tokens) + R"( tokens > 200000 maximum"}})";
    return res;
  }
  res.body =
      R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"The cyst was aspirated."}],"stop_reason":"end_turn"})";
  return res;
}

// The journal's extraction (OpenAI) is told no message is journal material.
fakes::FakeResponse NotJournalMaterial() {
  fakes::FakeResponse res;
  res.body =
      R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":false,\"operations\":[],\"summary\":\"\",\"ambiguities\":[]}"}}]})";
  return res;
}

TEST(LargeRecordsTest, ThreeMegabytesOfRecordsStillGetAnAnswer) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
    if (req.target == "/v1/messages") return Anthropic(req);
    return NotJournalMaterial();
  });
  ASSERT_TRUE(fake) << fake.error().message();
  auto start = [&]() {
    auto corvane = std::make_unique<Process>(std::vector<std::string>{
        "CORVANE3_DATA_ROOT=" + tmp.Sub("data"), "HOME=" + tmp.Sub("home"), "PATH=/usr/bin:/bin",
        "TZ=UTC", "OPENAI_API_KEY=sk-test-key", "OPENAI_BASE_URL=" + (*fake)->url() + "/v1",
        "ANTHROPIC_API_KEY=sk-ant-test", "ANTHROPIC_BASE_URL=" + (*fake)->url()});
    int rules = 0;
    while (auto line = corvane->ReadLine()) {
      if (*line == std::string(65, '-') && ++rules == 2) return corvane;
    }
    return std::unique_ptr<Process>();
  };
  auto stop = [](Process& corvane) {
    Request(kPort, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
    return corvane.Wait(std::chrono::seconds(15));
  };

  // The first start lays out the data root; the records come after it.
  auto first = start();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(stop(*first), 0);
  std::ofstream(tmp.Sub("data/PatientData/ClinicalRecord.md")) << VisitNotes(60, 50'000, 23);
  auto corvane = start();
  ASSERT_NE(corvane, nullptr);

  for (int turn = 0; turn < 2; ++turn) {
    RawResponse chat = Request(
        kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
        R"({"message":"Was the popliteal cyst drained?","provider":"anthropic","model":"claude-haiku-4-5"})");
    EXPECT_EQ(chat.status, 200);
    EXPECT_THAT(chat.body, HasSubstr("The cyst was aspirated."));
    EXPECT_THAT(chat.body, ::testing::Not(HasSubstr("\"error\"")));
  }

  std::vector<fakes::FakeRequest> sent;
  for (const fakes::FakeRequest& req : (*fake)->requests()) {
    if (req.target == "/v1/messages") sent.push_back(req);
  }
  ASSERT_EQ(sent.size(), 2u);
  for (const fakes::FakeRequest& req : sent) {
    EXPECT_LE(req.body.size() / 4, kHaikuWindowTokens);
    EXPECT_THAT(req.body, HasSubstr("Popliteal cyst aspiration performed"));
  }
  // The index was built in the data root's system folder.
  EXPECT_TRUE(std::filesystem::exists(tmp.Sub("data/PatientData/System/RecordIndex.sqlite")));

  EXPECT_EQ(stop(*corvane), 0);
}

}  // namespace
}  // namespace corvane::testing
