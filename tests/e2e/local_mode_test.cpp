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
#include "core/json.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_ollama.h"
#include "fakes/fake_server.h"
#include "sql/database.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kJSON = "Content-Type: application/json\r\n";

// The extraction of "120 over 80 this morning": one blood pressure reading.
std::string MeasurementExtraction() {
  json::Json readings = json::Json::array(
      {{{"metric", "blood_pressure_systolic"}, {"value", 120}, {"unit", "mmHg"}},
       {{"metric", "blood_pressure_diastolic"}, {"value", 80}, {"unit", "mmHg"}}});
  json::Json operation = {{"category", "measurements"},
                          {"action", "add"},
                          {"date_expression", "today"},
                          {"resolved_date", nullptr},
                          {"destination_date", nullptr},
                          {"target_reference", nullptr},
                          {"payload", {{"readings", readings}, {"notes", nullptr}}},
                          {"confidence", 0.9}};
  return json::Encode(json::Json{{"language", "en"},
                                 {"relevant", true},
                                 {"operations", json::Json::array({operation})},
                                 {"summary", "Blood pressure 120/80"},
                                 {"ambiguities", json::Json::array()}});
}

constexpr const char* kClassification =
    R"({"assertions":[{"dimension":"body_site","raw_wording":"","normalized_value":"left forearm","confidence":0.9}]})";

// A local Ollama server: photos are classified, other structured questions
// are journal extractions, and the physician answers in two pieces.
Result<std::unique_ptr<fakes::FakeServer>> StartOllama() {
  return fakes::FakeServer::Start(
      fakes::OllamaHandler({.structured = [](const json::OrderedJson& body) -> std::string {
                              for (const auto& message : body["messages"]) {
                                if (message.contains("images")) return kClassification;
                              }
                              return MeasurementExtraction();
                            },
                            .pieces = {"Your blood pressure ", "is fine."}}));
}

// A cloud service that must never be asked.
Result<std::unique_ptr<fakes::FakeServer>> StartCloud() {
  return fakes::FakeServer::Start(
      [](const fakes::FakeRequest&) { return fakes::JsonResponse(500, R"({"error":"cloud"})"); });
}

// The binary with `env` added to a clean environment; its start-up lines are
// kept in *lines. Null when it did not start serving.
std::unique_ptr<Process> StartWith(const TempDir& tmp, std::vector<std::string> env,
                                   std::vector<std::string>* lines) {
  env.insert(env.end(), {"CORVANE3_DATA_ROOT=" + tmp.Sub("data"), "HOME=" + tmp.Sub("home"),
                         "PATH=/usr/bin:/bin", "TZ=UTC"});
  auto corvane = std::make_unique<Process>(env);
  int rules = 0;
  while (auto line = corvane->ReadLine()) {
    lines->push_back(*line);
    if (*line == std::string(65, '-') && ++rules == 2) return corvane;
  }
  return nullptr;
}

bool WaitUntilGone(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    if (!std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Local mode with every cloud key set: the journal, the photo and the
// physician's streamed answer all come from the local server, and not one
// request goes to a cloud service or the consultation service.
TEST(LocalModeTest, EveryModelCallStaysOnTheLocalServer) {
  TempDir tmp;
  auto ollama = StartOllama();
  auto openai = StartCloud();
  auto anthropic = StartCloud();
  auto gemini = StartCloud();
  ASSERT_TRUE(ollama && openai && anthropic && gemini);
  std::vector<std::string> lines;
  auto corvane =
      StartWith(tmp,
                {"CORVANE_LOCAL_ONLY=1", "CORVANE_LOCAL_MODEL=corvane-chat",
                 "CORVANE_LOCAL_VISION_MODEL=corvane-vision", "OLLAMA_HOST=" + (*ollama)->url(),
                 "OPENAI_API_KEY=sk-cloud", "OPENAI_BASE_URL=" + (*openai)->url() + "/v1",
                 "ANTHROPIC_API_KEY=sk-ant-cloud", "ANTHROPIC_BASE_URL=" + (*anthropic)->url(),
                 "GEMINI_API_KEY=gemini-cloud", "GEMINI_BASE_URL=" + (*gemini)->url(),
                 "CORVANE_SERVICE_TOKEN=consultation-token"},
                &lines);
  ASSERT_NE(corvane, nullptr);
  EXPECT_THAT(lines,
              ::testing::Contains(
                  "[Status]: Local mode: every model call stays on this computer (Ollama "
                  "at " +
                  (*ollama)->url() + ", chat model corvane-chat, vision model corvane-vision)."));

  const unsigned char skin[3] = {190, 120, 100};
  const std::string photo = tmp.Sub("data/Inbox/forearm.jpg");
  ASSERT_TRUE(WriteFileAtomic(tmp.Sub("forearm.jpg"), MakeJPEG(16, 16, skin), 0600));
  std::filesystem::rename(tmp.Sub("forearm.jpg"), photo);
  ASSERT_TRUE(WaitUntilGone(photo)) << "the inbox photo was never consumed";

  // The page names a cloud model; local mode answers locally all the same.
  RawResponse chat = Request(
      kCorvanePort, "POST", "/api/chat", kJSON,
      R"({"message":"My blood pressure was 120 over 80 this morning","provider":"anthropic","model":"opus","stream":true})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_THAT(chat.body, HasSubstr(R"("journal_status":"saved")"));
  EXPECT_THAT(chat.body, HasSubstr("event: delta"));
  EXPECT_THAT(chat.body, HasSubstr(R"("response":"Your blood pressure is fine.")"));
  EXPECT_THAT(chat.body, Not(HasSubstr("event: error")));

  RawResponse sanitized =
      Request(kCorvanePort, "POST", "/api/sanitize-input", kJSON, R"({"text":"um my knee"})");
  EXPECT_EQ(sanitized.body, R"({"sanitized":"Your blood pressure is fine."})"
                            "\n");
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_TRUE((*openai)->requests().empty());
  EXPECT_TRUE((*anthropic)->requests().empty());
  EXPECT_TRUE((*gemini)->requests().empty());

  int classified = 0, extracted = 0, chats = 0;
  for (const fakes::FakeRequest& req : (*ollama)->requests()) {
    ASSERT_EQ(req.target, "/api/chat");
    const json::OrderedJson body = json::OrderedJson::parse(req.body);
    const bool photo_sent = req.body.find("\"images\"") != std::string::npos;
    if (body.contains("format") && photo_sent) {
      ++classified;
      EXPECT_EQ(body["model"], "corvane-vision");
    } else if (body.contains("format")) {
      ++extracted;
      EXPECT_EQ(body["model"], "corvane-chat");
      EXPECT_TRUE(body["format"].is_object());
    } else if (body["stream"] == true) {
      ++chats;
      EXPECT_EQ(body["model"], "corvane-chat");
      EXPECT_EQ(body["messages"][0]["role"], "system");
      EXPECT_TRUE(photo_sent) << "the inbox photo did not reach the physician";
    }
  }
  EXPECT_EQ(classified, 2);  // at ingestion, and with the patient's words at delivery
  EXPECT_EQ(extracted, 1);
  EXPECT_EQ(chats, 1);

  auto images = sql::Database::Open(tmp.Sub("data/PatientData/System/ClinicalImages.sqlite"));
  ASSERT_TRUE(images) << images.error().message();
  auto ingestion = (*images)->Acquire().QueryOne("SELECT current_state FROM ingestions");
  ASSERT_TRUE(ingestion) << ingestion.error().message();
  EXPECT_EQ(ingestion->ColumnText(0), "AvailableForConsultation");
  auto journal = sql::Database::Open(tmp.Sub("data/PatientData/System/Journals.sqlite"));
  ASSERT_TRUE(journal) << journal.error().message();
  auto entry = (*journal)->Acquire().QueryOne("SELECT category FROM journal_entries");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->ColumnText(0), "measurements");
}

// Without local mode, a turn the page sends to the local model keeps its
// journal on the local model; a cloud turn uses the cloud extractor.
TEST(LocalModeTest, ATurnOnTheLocalModelKeepsItsJournalLocal) {
  TempDir tmp;
  auto ollama = StartOllama();
  ASSERT_TRUE(ollama);
  auto openai = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
    const bool extraction = req.body.find("journal_operation_extraction") != std::string::npos;
    const std::string content =
        extraction ? R"({"language":"en","relevant":false,"operations":[],"summary":"",)"
                     R"("ambiguities":[]})"
                   : "Cloud answer.";
    return fakes::JsonResponse(
        200, json::Encode(json::Json{
                 {"choices", json::Json::array({{{"message", {{"content", content}}}}})}}));
  });
  ASSERT_TRUE(openai);
  std::vector<std::string> lines;
  auto corvane = StartWith(tmp,
                           {"OLLAMA_HOST=" + (*ollama)->url(), "OPENAI_API_KEY=sk-cloud",
                            "OPENAI_BASE_URL=" + (*openai)->url() + "/v1"},
                           &lines);
  ASSERT_NE(corvane, nullptr);

  RawResponse local = Request(
      kCorvanePort, "POST", "/api/chat", kJSON,
      R"({"message":"My blood pressure was 120 over 80","provider":"ollama","model":"llama3"})");
  EXPECT_THAT(local.body, HasSubstr(R"("response":"Your blood pressure is fine.")"));
  EXPECT_THAT(local.body, HasSubstr(R"("journal_status":"saved")"));
  EXPECT_TRUE((*openai)->requests().empty()) << "a local turn reached the cloud";

  RawResponse cloud =
      Request(kCorvanePort, "POST", "/api/chat", kJSON,
              R"({"message":"I slept well","provider":"openai","model":"gpt-5.6-luna"})");
  EXPECT_THAT(cloud.body, HasSubstr("Cloud answer."));
  ASSERT_EQ(Stop(*corvane), 0);

  const auto cloud_requests = (*openai)->requests();
  ASSERT_EQ(cloud_requests.size(), 2u);  // the extraction, then the physician
  EXPECT_THAT(cloud_requests[0].body, HasSubstr("journal_operation_extraction"));
  EXPECT_THAT(cloud_requests[0].body, HasSubstr("I slept well"));
  for (const fakes::FakeRequest& req : (*ollama)->requests()) {
    EXPECT_THAT(req.body, Not(HasSubstr("I slept well")));
  }
  EXPECT_EQ((*ollama)->requests().size(), 2u);  // the local turn's extraction and answer
}

// When the local server is not running, or the model was never pulled, the
// patient is told which command fixes it.
TEST(LocalModeTest, ErrorDetailNamesTheCommandThatFixesTheLocalServer) {
  TempDir tmp;
  auto not_pulled = fakes::FakeServer::Start(
      [](const fakes::FakeRequest&) { return fakes::OllamaModelNotFound("corvane-chat"); });
  ASSERT_TRUE(not_pulled);
  std::string closed;
  {
    auto gone = fakes::FakeServer::Start(
        [](const fakes::FakeRequest&) { return fakes::JsonResponse(200, "{}"); });
    ASSERT_TRUE(gone);
    closed = (*gone)->url();
  }
  struct Case {
    std::string url;
    std::string detail;
  };
  const Case cases[] = {
      {(*not_pulled)->url(), "Run `ollama pull corvane-chat` and try again."},
      {closed, "The Ollama server at " + closed +
                   " is not reachable. Start it with `ollama serve` and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TempDir run;
    std::vector<std::string> lines;
    auto corvane = StartWith(
        run, {"CORVANE_LOCAL_ONLY=1", "CORVANE_LOCAL_MODEL=corvane-chat", "OLLAMA_HOST=" + c.url},
        &lines);
    ASSERT_NE(corvane, nullptr);
    RawResponse chat = Request(kCorvanePort, "POST", "/api/chat", kJSON,
                               R"({"message":"My blood pressure was 120 over 80"})");
    const json::Json reply = json::Json::parse(chat.body);
    EXPECT_EQ(reply.value("journal_status", ""), "unavailable");
    EXPECT_THAT(reply.value("error_detail", ""), HasSubstr(c.detail)) << chat.body;
    ASSERT_EQ(Stop(*corvane), 0);
  }
}

}  // namespace
}  // namespace corvane::testing
