#include "agent/context_budget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/memory_loader.h"
#include "agent/persona.h"
#include "agent/razora_prompt.h"
#include "agent/record_index.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"
#include "support/visit_notes.h"

namespace corvane::agent {
namespace {

Content Turn(const std::string& role, std::size_t bytes) {
  return Content{role, {Part::FromText(std::string(bytes, 'x'))}};
}

// 3,500 bytes are 1,000 estimated tokens.
std::vector<Content> Pairs(int pairs) {
  std::vector<Content> history;
  for (int i = 0; i < pairs; ++i) {
    history.push_back(Turn("user", 3'500));
    history.push_back(Turn("model", 3'500));
  }
  history.push_back(Turn("user", 350));  // the new turn
  return history;
}

TEST(PlanTurnTest, SharesTheWindowAndDropsTheOldestPairsFirst) {
  ModelLimits limits;
  limits.context_tokens = 10'000;  // 8,100 plannable after the answer and the slack
  limits.answer_tokens = 1'000;
  limits.request_bytes = 1'000'000;
  limits.tokens_per_image = 100;

  struct Case {
    const char* name;
    Cost fixed;
    std::size_t records;
    std::vector<Content> history;
    bool fits;
    std::size_t record_bytes;
    std::size_t first_kept;
  };
  std::vector<Content> orphan = {Turn("model", 10), Turn("user", 10), Turn("model", 10),
                                 Turn("user", 10)};
  // A photo's Base64 counts against the request-size limit.
  std::vector<Content> photos = Pairs(2);
  photos[0].Parts.push_back(Part::FromInlineData("image/jpeg", std::string(950'000, 'A')));
  const Case cases[] = {
      {"history alone takes all the room", {}, 0, Pairs(5), true, 0, 2},
      {"records take what history leaves", {}, 35'000, Pairs(5), true, 14'000, 6},
      {"small records leave history more", {}, 3'500, Pairs(5), true, 3'500, 4},
      {"a leading answer is never sent", {}, 0, orphan, true, 0, 1},
      {"the wire limit drops a photo turn", {}, 0, photos, true, 0, 2},
      {"fixed parts too large", {8'100, 10}, 0, Pairs(1), false, 0, 2},
  };
  for (const Case& c : cases) {
    TurnBudget plan = PlanTurn(limits, c.fixed, c.records, c.history);
    EXPECT_EQ(plan.fits, c.fits) << c.name;
    EXPECT_EQ(plan.record_bytes, c.record_bytes) << c.name;
    EXPECT_EQ(plan.first_kept_turn, c.first_kept) << c.name;
  }
}

TEST(LimitsForModelTest, KnownFamiliesAndConservativeDefaults) {
  EXPECT_EQ(LimitsForModel(ModelFamily::kClaude, "claude-haiku-4-5-20251001").context_tokens,
            200'000);
  EXPECT_EQ(LimitsForModel(ModelFamily::kClaude, "claude-opus-5").context_tokens, 1'000'000);
  EXPECT_EQ(LimitsForModel(ModelFamily::kOpenAI, "GPT-5.6-luna").context_tokens, 400'000);
  EXPECT_EQ(LimitsForModel(ModelFamily::kOpenAI, "gpt-4o").context_tokens, 128'000);
  EXPECT_EQ(LimitsForModel(ModelFamily::kGemini, "gemini-flash-latest").request_bytes, 20'000'000u);
  EXPECT_EQ(LimitsForModel(ModelFamily::kOllama, "llama3").context_tokens, 4'096);
  EXPECT_EQ(LimitsForModel(ModelFamily::kOllama, "llama3", 32'768).context_tokens, 32'768);
}

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;

// A Claude fake that answers every request and keeps them.
std::unique_ptr<FakeServer> StartClaude() {
  auto server = FakeServer::Start([](const FakeRequest&) {
    FakeResponse reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = R"({"content":[{"type":"text","text":"noted"}],"stop_reason":"end_turn"})";
    return reply;
  });
  EXPECT_TRUE(server);
  return server ? std::move(*server) : nullptr;
}

// An engine whose turns go to Claude at `url` with a key; no Gemini key.
RazoraEngineOptions ClaudeEngine(const std::string& url) {
  RazoraEngineOptions options;
  options.Model = "gemini-flash-latest";
  options.AnthropicAPIKey = "anthropic-key";
  options.endpoints.anthropic_base_url = url;
  return options;
}

constexpr const char* kHaiku = "claude-haiku-4-5";
constexpr int64_t kHaikuWindow = 200'000 - 16'384;  // the window less max_tokens

TEST(TurnFitsWindowTest, LargeRecordsGoAsTheSectionsTheMessageIsAbout) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.Sub("PatientData"));
  std::ofstream(dir.Sub("PatientData/ClinicalRecord.md")) << testing::VisitNotes(60, 50'000, 41);
  auto records = LoadPatientData(dir.Sub("PatientData"), dir.Sub("Images"));
  ASSERT_TRUE(records);
  auto index = RecordIndex::Open(dir.Sub("index.sqlite"));
  ASSERT_TRUE(index);
  ASSERT_TRUE((*index)->Sync(ListRecordFiles(dir.Sub("PatientData"))));

  auto claude = StartClaude();
  ASSERT_TRUE(claude);
  SharedSystemPrompt shared =
      ShareSystemPrompt(records->AllRecordsCombined, records->ImagesSummary);
  RazoraEngineOptions options = ClaudeEngine(claude->url());
  options.SystemPrompt = shared.prompt;
  options.records_text = shared.records;
  options.ImagesSummary = records->ImagesSummary;
  options.Records = std::move(*index);
  auto engine = NewRazoraEngine(std::move(options));

  auto answer = engine->CallUniversalProviderWithAudio(
      Context::Background(), "Was the popliteal cyst drained?\n\n[INTERNAL CURRENT TIME - Monday]",
      {}, "", "anthropic", kHaiku);
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(claude->requests().size(), 1u);
  const std::string body = claude->requests()[0].body;
  EXPECT_LT(EstimateTextTokens(body.size()), kHaikuWindow);
  const auto sent = nlohmann::json::parse(body);
  const std::string system = sent["system"];
  EXPECT_NE(system.find("Popliteal cyst aspiration"), std::string::npos);
  EXPECT_EQ(system.rfind(std::string(PersonaText()), 0), 0u) << "the persona always goes";
  EXPECT_NE(system.find("=== PATIENT IMAGES SUMMARY ===\nNo patient images indexed yet."),
            std::string::npos);

  // The same records fit a 1M window whole.
  ASSERT_TRUE(engine->CallUniversalProviderWithAudio(Context::Background(), "And now?", {}, "",
                                                     "anthropic", "claude-opus-5"));
  EXPECT_EQ(nlohmann::json::parse(claude->requests()[1].body)["system"], shared.prompt.str());
}

TEST(TurnFitsWindowTest, HistoryBeyondTheWindowIsDroppedOldestFirst) {
  auto claude = StartClaude();
  ASSERT_TRUE(claude);
  RazoraEngineOptions options = ClaudeEngine(claude->url());
  options.SystemPrompt = "PERSONA";
  auto engine = NewRazoraEngine(std::move(options));

  // Each question is about 28,600 estimated tokens; a dozen overflow 200k.
  constexpr int kTurns = 12;
  for (int i = 0; i < kTurns; ++i) {
    const std::string question = "question " + std::to_string(i) + " " + std::string(100'000, 'q');
    ASSERT_TRUE(engine->CallUniversalProviderWithAudio(Context::Background(), question, {}, "",
                                                       "anthropic", kHaiku));
  }
  EXPECT_EQ(engine->History().size(), 2u * kTurns) << "the engine itself forgets nothing";

  for (const FakeRequest& request : claude->requests()) {
    EXPECT_LT(EstimateTextTokens(request.body.size()), kHaikuWindow);
  }
  const auto last = nlohmann::json::parse(claude->requests().back().body)["messages"];
  ASSERT_GE(last.size(), 3u);
  ASSERT_LT(last.size(), 2u * kTurns - 1);
  EXPECT_EQ(last.front()["role"], "user");
  EXPECT_EQ(last.size() % 2, 1u) << "whole pairs, then the new question";
  // The newest exchanges are the ones kept, in order.
  const int first_kept = kTurns - static_cast<int>(last.size() + 1) / 2;
  for (std::size_t i = 0; i < last.size(); i += 2) {
    const std::string text = last[i]["content"].dump();
    EXPECT_NE(text.find("question " + std::to_string(first_kept + static_cast<int>(i / 2)) + " "),
              std::string::npos)
        << i;
  }
}

}  // namespace
}  // namespace corvane::agent
