#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "core/file.h"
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

// OpenAI refuses an input over the window (GPT-5: 400k less 128k of answer)
// with context_length_exceeded; within it, the photo is classified.
constexpr std::size_t kGpt5InputTokens = 272'000;

fakes::FakeResponse OpenAIResponses(const fakes::FakeRequest& req) {
  fakes::FakeResponse res;
  res.headers = {{"Content-Type", "application/json"}};
  if (req.body.size() / 4 > kGpt5InputTokens) {
    res.status = 400;
    res.body =
        R"({"error":{"message":"Your input exceeds the context window of this model. Please adjust your input and try again.","type":"invalid_request_error","param":"input","code":"context_length_exceeded"}})";
    return res;
  }
  res.body =
      R"({"output":[{"content":[{"type":"output_text","text":"{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"\",\"normalized_value\":\"left knee\",\"confidence\":0.9}]}"}]}]})";
  return res;
}

// Waits (up to 30 s) until path is gone; false when it stays.
bool WaitUntilGone(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    if (!std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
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
    if (req.target == "/v1/responses") return OpenAIResponses(req);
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

  // The photo classifier gets the records as background too, within its
  // model's window: the photo is classified and leaves the inbox.
  const unsigned char skin[3] = {190, 120, 100};
  ASSERT_TRUE(WriteFileAtomic(tmp.Sub("knee.jpg"), MakeJPEG(16, 16, skin), 0600));
  std::filesystem::rename(tmp.Sub("knee.jpg"), tmp.Sub("data/Inbox/knee.jpg"));
  EXPECT_TRUE(WaitUntilGone(tmp.Sub("data/Inbox/knee.jpg"))) << "the photo was never classified";
  int classifications = 0;
  for (const fakes::FakeRequest& req : (*fake)->requests()) {
    if (req.target != "/v1/responses") continue;
    ++classifications;
    EXPECT_LE(req.body.size() / 4, kGpt5InputTokens);
    EXPECT_THAT(req.body, HasSubstr("Visit note 59"));  // the newest note
  }
  EXPECT_EQ(classifications, 1);

  EXPECT_EQ(stop(*corvane), 0);
}

}  // namespace
}  // namespace corvane::testing
