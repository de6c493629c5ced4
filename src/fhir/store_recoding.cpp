#include "fhir/store_recoding.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fhir/store.h"
#include "fhir/version_append.h"
#include "fhir/vital_signs.h"
#include "journal/ledger/stored_time.h"

namespace corvane::fhir {
namespace {

// Resources read per query; the writes of a page wait until its query ends,
// since a statement must not see the tables change under it.
constexpr int64_t kPageSize = 500;

// The current versions of Observations that may be measurements, after
// `after` in key order. The text test only saves parsing the others.
constexpr std::string_view kCandidates =
    "SELECT r.resource_key, r.logical_id, v.version_id, v.resource_json, v.source_text, "
    "v.source_language, v.assertion_status "
    "FROM fhir_resources r JOIN fhir_resource_versions v ON v.version_id = r.current_version_id "
    "WHERE r.resource_type = 'Observation' AND r.resource_key > ? "
    "AND instr(v.resource_json, 'health-measurements') > 0 "
    "ORDER BY r.resource_key LIMIT ?";

struct Recoded {
  ResourceIdentity identity;
  PutInput input;
};

// The new version a stored resource needs, or nothing when it has the
// codings already (or is no measurement, or no JSON object we can read:
// such a resource is left exactly as it is).
std::optional<Recoded> Recode(const sql::Statement& row, const Time& now) {
  Result<json::OrderedJson> parsed = json::ParseDocument(row.ColumnText(3));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json before(*parsed);
  if (!IsMeasurementObservation(before)) return std::nullopt;
  json::Json after = before;
  AddStandardCodings(after);
  if (after == before) return std::nullopt;

  Recoded recoded;
  recoded.identity = ResourceIdentity{"Observation", row.ColumnText(1)};
  PutInput& input = recoded.input;
  input.Resource.text = json::Encode(after);
  // The version still states what the patient said, as trusted as before.
  input.SourceText = row.ColumnText(4);
  input.SourceLanguage = row.ColumnText(5);
  input.status = row.ColumnText(6);
  input.Provenance.ActorType = "system";
  input.Provenance.SourceType = "fhir_store_rewrite";
  input.Provenance.SourceID = row.ColumnText(2);
  input.Provenance.Activity = "recode";
  input.RecordedAt = now;
  return recoded;
}

}  // namespace

Result<int> AddStoredVitalSignCodings(const Context& ctx, sql::Database& db, const Time& now) {
  Result<sql::Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  {
    Result<sql::Statement> done =
        tx->QueryOne("SELECT 1 FROM fhir_store_rewrites WHERE name = ?", kVitalSignCodingsRewrite);
    if (done) return 0;
    if (!done.error().Is(ErrorKind::kNoRows)) return done.error();
  }

  const std::string detail =
      json::Encode(json::Json{{"rewrite", std::string(kVitalSignCodingsRewrite)}});
  int written = 0;
  std::string after;
  for (;;) {
    std::vector<Recoded> page;
    int64_t rows = 0;
    {
      Result<sql::Statement> query = tx->Prepare(kCandidates);
      if (!query) return query.error();
      query->Bind(1, after).Bind(2, kPageSize);
      for (;;) {
        Result<bool> more = query->Step();
        if (!more) return more.error();
        if (!*more) break;
        ++rows;
        after = query->ColumnText(0);
        if (std::optional<Recoded> recoded = Recode(*query, now)) {
          page.push_back(std::move(*recoded));
        }
      }
    }
    for (const Recoded& recoded : page) {
      Result<ResourceVersion> version = AppendVersion(*tx, recoded.identity, recoded.input, detail);
      if (!version) return version.error();
      ++written;
    }
    if (rows < kPageSize) break;
  }

  Result<int64_t> marked =
      tx->Execute("INSERT INTO fhir_store_rewrites (name, applied_at) VALUES (?, ?)",
                  kVitalSignCodingsRewrite, journal::ledger::StoredTime(now));
  if (!marked) return marked.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return written;
}

}  // namespace corvane::fhir
