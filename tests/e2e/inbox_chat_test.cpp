#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "core/file.h"
#include "core/json_value.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "sql/database.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr uint16_t kPort = kCorvanePort;

// The classifier's answer, wrapped in a code fence as models like to do.
constexpr const char* kClassification =
    R"({"output":[{"content":[{"type":"output_text","text":"```json\n{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"\",\"normalized_value\":\"left forearm\",\"confidence\":0.9},{\"dimension\":\"view\",\"raw_wording\":\"\",\"normalized_value\":\"close-up\",\"confidence\":0.7}]}\n```"}]}]})";
constexpr const char* kNotJournalMaterial =
    R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":false,\"operations\":[],\"summary\":\"\",\"ambiguities\":[]}"}}]})";

// Waits (up to 30 s) until path is gone; false when it stays.
bool WaitUntilGone(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    if (!std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// A photo dropped into the running binary's inbox is archived, classified
// by the model, organised and consumed; the next chat turn carries it to the
// physician, and once answered it is not sent again.
TEST(InboxChatTest, DroppedPhotoIsIngestedClassifiedAndDeliveredOnce) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    if (req.target == "/v1/responses") {
      res.body = kClassification;
    } else if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
      res.body = kNotJournalMaterial;
    } else {
      res.body = R"({"choices":[{"message":{"content":"The rash looks calm."}}]})";
    }
    return res;
  });
  ASSERT_TRUE(fake) << fake.error().message();
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  // Written elsewhere and renamed in, as a file manager would.
  const unsigned char skin[3] = {190, 120, 100};
  const std::string photo = tmp.Sub("data/Inbox/forearm.jpg");
  ASSERT_TRUE(WriteFileAtomic(tmp.Sub("forearm.jpg"), MakeJPEG(16, 16, skin), 0600));
  std::filesystem::rename(tmp.Sub("forearm.jpg"), photo);
  ASSERT_TRUE(WaitUntilGone(photo)) << "the inbox photo was never consumed";

  const std::string chat_headers = "Content-Type: application/json\r\n";
  RawResponse first =
      Request(kPort, "POST", "/api/chat", chat_headers, R"({"message":"my arm itches"})");
  EXPECT_THAT(first.body, HasSubstr("The rash looks calm."));
  RawResponse second =
      Request(kPort, "POST", "/api/chat", chat_headers, R"({"message":"thank you"})");
  EXPECT_EQ(second.status, 200);

  std::vector<std::string> classifications, physician;
  for (const auto& req : (*fake)->requests()) {
    if (req.target == "/v1/responses") {
      classifications.push_back(req.body);
      EXPECT_EQ(req.Header("Authorization"), "Bearer sk-test-key");
    } else if (req.body.find("journal_operation_extraction") == std::string::npos) {
      physician.push_back(req.body);
    }
  }
  // Once at ingestion, once more with the patient's words at delivery.
  ASSERT_EQ(classifications.size(), 2u);
  EXPECT_THAT(classifications[0], HasSubstr("data:image/jpeg;base64,"));
  EXPECT_THAT(classifications[1], HasSubstr("my arm itches"));
  ASSERT_EQ(physician.size(), 2u);
  EXPECT_THAT(physician[0], HasSubstr("data:image/jpeg;base64,"));
  EXPECT_THAT(physician[0],
              HasSubstr("Verified structured Inbox image is available for clinical discussion"));
  // The second turn carries the photo only in the conversation's history.
  auto images = [](const std::string& body) {
    size_t count = 0;
    for (size_t at = body.find("data:image/jpeg"); at != std::string::npos;
         at = body.find("data:image/jpeg", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(images(physician[0]), 1u);
  EXPECT_EQ(images(physician[1]), 1u);

  ASSERT_EQ(Stop(*corvane), 0);

  auto db = sql::Database::Open(tmp.Sub("data/PatientData/System/ClinicalImages.sqlite"));
  ASSERT_TRUE(db) << db.error().message();
  sql::Lease lease = (*db)->Acquire();
  auto ingestion = lease.QueryOne(
      "SELECT current_state, acknowledged_at IS NOT NULL, "
      "(SELECT COUNT(*) FROM classification_runs), (SELECT COUNT(*) FROM image_series), "
      "(SELECT normalized_name FROM anatomic_sites) FROM ingestions");
  ASSERT_TRUE(ingestion) << ingestion.error().message();
  EXPECT_EQ(ingestion->ColumnText(0), "AvailableForConsultation");
  EXPECT_EQ(ingestion->ColumnText(1), "1");
  EXPECT_EQ(ingestion->ColumnText(2), "2");
  EXPECT_EQ(ingestion->ColumnText(3), "1");
  EXPECT_EQ(ingestion->ColumnText(4), "left forearm");
}

// Without an OpenAI key a photo cannot be classified: it stays in the inbox
// and the status says so in the patient's words.
TEST(InboxChatTest, WithoutAnOpenAIKeyTheStatusSaysWhyThePhotoWaits) {
  TempDir tmp;
  Process corvane({"CORVANE3_DATA_ROOT=" + tmp.Sub("data"), "HOME=" + tmp.Sub("home"),
                   "PATH=/usr/bin:/bin", "TZ=UTC"});
  int rules = 0;
  while (auto line = corvane.ReadLine()) {
    if (*line == std::string(65, '-') && ++rules == 2) break;
  }
  ASSERT_EQ(rules, 2) << "corvane did not start";

  const unsigned char skin[3] = {190, 120, 100};
  const std::string photo = tmp.Sub("data/Inbox/rash.jpg");
  ASSERT_TRUE(WriteFileAtomic(tmp.Sub("rash.jpg"), MakeJPEG(16, 16, skin), 0600));
  std::filesystem::rename(tmp.Sub("rash.jpg"), photo);

  json::Json intake;
  for (int i = 0; i < 300 && (intake.is_null() || intake["photos"].empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawResponse status = Request(kPort, "GET", "/api/status");
    ASSERT_EQ(status.status, 200) << status.body;
    intake = json::Json::parse(status.body)["photo_intake"];
  }
  ASSERT_EQ(intake["photos"].size(), 1u) << intake.dump();
  EXPECT_EQ(intake["waiting"], 1);
  EXPECT_EQ(intake["photos"][0]["file"], "rash.jpg");
  EXPECT_EQ(intake["photos"][0]["reason"], "no OpenAI key: photos cannot be classified");
  EXPECT_TRUE(intake["photos"][0]["next_attempt"].is_string());
  EXPECT_EQ(intake["notice"], "1 photo waits: no OpenAI key: photos cannot be classified.");
  EXPECT_TRUE(std::filesystem::exists(photo));
  ASSERT_EQ(Stop(corvane), 0);
}

}  // namespace
}  // namespace corvane::testing
