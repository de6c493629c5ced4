// Exporting the whole record as one FHIR Bundle, for records of 10,000 and
// 100,000 resources (measurement Observations as the projector writes them,
// about 1.3 KB each). The baseline reads the same current versions with one
// plain query into one string, as a reply built whole would; the export
// streams them page by page. Both report how far the peak resident set grew
// (counter peak_growth_KiB): the baseline's follows the record, the
// export's must not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "core/random.h"
#include "fhir/bundle_export.h"
#include "fhir/projector.h"
#include "fhir/store.h"
#include "fhir/version_append.h"
#include "platform/memory.h"
#include "support/baseline.h"
#include "support/resident_memory.h"
#include "support/temp_folder.h"

namespace corvane::fhir {
namespace {

using bench::Clock;

// One store per record size, written once per process through the store's
// own version writer, in one transaction.
struct Record {
  bench::TempFolder folder;
  std::unique_ptr<Store> store;
  Status status;
};

Status Fill(Store& store, int64_t resources) {
  Result<sql::Transaction> tx = store.DB()->BeginImmediate(Context::Background());
  if (!tx) return tx.error();
  for (int64_t i = 0; i < resources; ++i) {
    Result<std::string> id = NewUUID();
    if (!id) return id.error();
    journal::ledger::ProjectionRecord record;
    record.Category = "measurements";
    record.EffectiveDate = "2025-03-01";
    record.Payload.text = R"({"readings":[{"metric":"blood_pressure_systolic","value":)" +
                          std::to_string(110 + i % 40) +
                          R"(,"unit":"mmHg"},{"metric":"blood_pressure_diastolic","value":)" +
                          std::to_string(70 + i % 20) +
                          R"(,"unit":"mmHg"},{"metric":"heart_rate","value":64,"unit":"bpm"}],)"
                          R"("notes":"after the morning walk"})";
    Result<BuiltResource> built = buildJournalResource(record, *id);
    if (!built) return built.error();
    PutInput input;
    input.Resource.text = std::move(built->json);
    input.SourceText = "blood pressure this morning";
    input.SourceLanguage = "en";
    input.status = std::string(kAssertionPatientReported);
    input.Provenance.ActorType = "patient";
    input.Provenance.SourceType = "journal_transaction";
    input.Provenance.Activity = "add";
    input.RecordedAt = Time::Date(2025, 3, 1, 9, 0, 0, 0, Zone::Utc());
    Result<ResourceVersion> written = AppendVersion(*tx, {"Observation", *id}, input, "{}");
    if (!written) return written.error();
  }
  return tx->Commit();
}

Record& RecordOf(int64_t resources) {
  static std::map<int64_t, Record*> records;
  Record*& record = records[resources];
  if (record == nullptr) {
    record = new Record();
    Result<std::unique_ptr<Store>> store = OpenStore(record->folder.Sub("ClinicalRecord.sqlite"));
    if (!store) {
      record->status = store.error();
    } else {
      record->store = std::move(*store);
      record->status = Fill(*record->store, resources);
    }
  }
  return *record;
}

void BM_WholeRecordInOneStringBaseline(benchmark::State& state) {
  Record& record = RecordOf(state.range(0));
  if (!record.status) return state.SkipWithError(record.status.error().message().c_str());
  int64_t growth = 0;
  std::size_t bytes = 0;
  const Clock::time_point started = Clock::now();
  for (auto _ : state) {
    // What earlier runs freed goes back first, so it cannot hide growth.
    platform::ReturnFreeMemory();
    if (!bench::ResetPeakResident()) return state.SkipWithError("cannot reset the peak");
    const int64_t before = bench::ResidentKiB();
    std::string whole = R"({"resourceType":"Bundle","type":"collection","entry":[)";
    {
      sql::Lease lease = record.store->DB()->Acquire(Context::Background());
      Result<sql::Statement> rows = lease.Prepare(
          "SELECT v.resource_json FROM fhir_resources r JOIN fhir_resource_versions v "
          "ON v.version_id = r.current_version_id ORDER BY r.resource_key");
      if (!rows) return state.SkipWithError(rows.error().message().c_str());
      bool first = true;
      for (;;) {
        Result<bool> more = rows->Step();
        if (!more) return state.SkipWithError(more.error().message().c_str());
        if (!*more) break;
        whole += first ? R"({"resource":)" : R"(,{"resource":)";
        whole += rows->ColumnText(0);
        whole += "}";
        first = false;
      }
    }
    whole += "]}";
    bytes = whole.size();
    growth = bench::PeakResidentKiB() - before;
    benchmark::DoNotOptimize(whole.data());
  }
  bench::RecordBaseline(state, "export-" + std::to_string(state.range(0)), started);
  state.counters["bundle_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
}

void BM_ExportStreamed(benchmark::State& state) {
  Record& record = RecordOf(state.range(0));
  if (!record.status) return state.SkipWithError(record.status.error().message().c_str());
  BundleOptions options;
  options.id = "bench";
  options.timestamp = Time::Date(2025, 3, 2, 8, 0, 0, 0, Zone::Utc());
  int64_t growth = 0;
  std::size_t bytes = 0;
  std::size_t largest = 0;
  const Clock::time_point started = Clock::now();
  for (auto _ : state) {
    platform::ReturnFreeMemory();
    if (!bench::ResetPeakResident()) return state.SkipWithError("cannot reset the peak");
    const int64_t before = bench::ResidentKiB();
    bytes = 0;
    // The socket takes each piece; here it is only counted. The largest
    // piece is what the export holds at once.
    Status written = WriteRecordBundle(Context::Background(), *record.store, options,
                                       [&bytes, &largest](std::string_view piece) {
                                         bytes += piece.size();
                                         largest = std::max(largest, piece.size());
                                         benchmark::DoNotOptimize(piece.data());
                                         return true;
                                       });
    if (!written) return state.SkipWithError(written.error().message().c_str());
    growth = bench::PeakResidentKiB() - before;
  }
  bench::CompareWithBaseline(state, "export-" + std::to_string(state.range(0)), started);
  state.counters["bundle_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["largest_piece_KiB"] = static_cast<double>(largest) / 1024;
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
}

BENCHMARK(BM_WholeRecordInOneStringBaseline)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportStreamed)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::fhir
