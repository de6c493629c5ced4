// Building a chat request from 5 MB of records (100 dated visit notes of
// 50 KB) for a model that reads 200k tokens: the budget, the BM25 search
// of the record index and the prompt around what it found. The baseline is
// what every turn did before: the whole prompt, records and all. Indexing
// itself is measured too, the first time and on a start with nothing
// changed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/context_budget.h"
#include "agent/memory_loader.h"
#include "agent/razora_prompt.h"
#include "agent/record_index.h"
#include "support/baseline.h"
#include "support/temp_folder.h"

namespace corvane::bench {
namespace {

constexpr int kNotes = 100;
constexpr std::size_t kNoteBytes = 50'000;

// The records folder and its loaded prompt, made once for all benchmarks.
struct Records {
  TempFolder folder;
  agent::SharedSystemPrompt shared;
  std::string images = "No patient images indexed yet.";

  Records() {
    std::filesystem::create_directories(folder.Sub("PatientData"));
    std::string text = "# Clinical Record\n";
    for (int i = 0; i < kNotes; ++i) {
      char heading[64];
      std::snprintf(heading, sizeof heading, "## %04d-%02d-01 Visit note %d\n", 2016 + i / 12,
                    1 + i % 12, i);
      std::string note = heading;
      if (i == 42) note += "Popliteal cyst aspiration performed.\n";
      while (note.size() < kNoteBytes) {
        note += "Follow-up " + std::to_string(note.size() % 97) +
                ": pressure stable, stockings worn, swelling unchanged, gait even.\n";
      }
      text += note;
    }
    std::ofstream(folder.Sub("PatientData/ClinicalRecord.md")) << text;
    auto loaded = agent::LoadPatientData(folder.Sub("PatientData"), folder.Sub("Images"));
    if (loaded) shared = agent::ShareSystemPrompt(loaded->AllRecordsCombined, images);
  }

  std::vector<agent::RecordFile> Files() const {
    return agent::ListRecordFiles(folder.Sub("PatientData"));
  }
};

Records& Shared() {
  static Records* records = new Records();
  return *records;
}

void BM_IndexFirstTime(benchmark::State& state) {
  Records& records = Shared();
  int run = 0;
  for (auto _ : state) {
    auto index = agent::RecordIndex::Open(records.folder.Sub("first" + std::to_string(run++)));
    if (!index || !(*index)->Sync(records.Files())) state.SkipWithError("index failed");
  }
}
BENCHMARK(BM_IndexFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IndexUnchangedAtStart(benchmark::State& state) {
  Records& records = Shared();
  auto index = agent::RecordIndex::Open(records.folder.Sub("unchanged.sqlite"));
  if (!index || !(*index)->Sync(records.Files())) return state.SkipWithError("index failed");
  for (auto _ : state) {
    auto stats = (*index)->Sync(records.Files());
    if (!stats || stats->indexed != 0) state.SkipWithError("unexpected re-index");
  }
}
BENCHMARK(BM_IndexUnchangedAtStart)->Unit(benchmark::kMillisecond);

void BM_WholePromptBaseline(benchmark::State& state) {
  Records& records = Shared();
  const Clock::time_point started = Clock::now();
  for (auto _ : state) {
    std::string prompt = agent::GetSystemPrompt(records.shared.records, records.images);
    benchmark::DoNotOptimize(prompt.data());
  }
  RecordBaseline(state, "request", started);
}
BENCHMARK(BM_WholePromptBaseline)->Unit(benchmark::kMillisecond);

void BM_BuildRequestFrom5MB(benchmark::State& state) {
  Records& records = Shared();
  auto index = agent::RecordIndex::Open(records.folder.Sub("request.sqlite"));
  if (!index || !(*index)->Sync(records.Files())) return state.SkipWithError("index failed");
  const agent::ModelLimits limits =
      agent::LimitsForModel(agent::ModelFamily::kClaude, "claude-haiku-4-5-20251001");
  const std::vector<agent::Content> history = {
      agent::Content{"user", {agent::Part::FromText("Was the popliteal cyst drained?")}}};
  const agent::Cost fixed =
      agent::TextCost(records.shared.prompt.size() - records.shared.records.size());
  std::size_t sent = 0;
  const Clock::time_point started = Clock::now();
  for (auto _ : state) {
    agent::TurnBudget plan = agent::PlanTurn(limits, fixed, records.shared.records.size(), history);
    SharedText prompt =
        agent::FitSystemPrompt(records.shared.prompt, records.shared.records, records.images,
                               index->get(), history[0].Parts[0].Text, plan.record_bytes);
    sent = prompt.size();
    benchmark::DoNotOptimize(sent);
  }
  CompareWithBaseline(state, "request", started);
  state.counters["prompt_bytes"] = static_cast<double>(sent);
}
BENCHMARK(BM_BuildRequestFrom5MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
