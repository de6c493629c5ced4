#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/random.h"
#include "fhir/store.h"
#include "fhir/version_append.h"
#include "journal/ledger/stored_time.h"

namespace corvane::fhir {
namespace {

constexpr std::array<std::string_view, 5> kAssertionStatuses = {
    kAssertionProposed, kAssertionPatientReported, kAssertionConfirmed, kAssertionRefuted,
    kAssertionEnteredInError};

// A query of versions (alias v) with the columns ReadVersion expects.
std::string SelectVersion(std::string_view from_where) {
  std::string sql =
      "SELECT v.version_id, v.logical_id, v.version_number, v.resource_type, v.fhir_version, "
      "v.resource_json, v.source_text, v.source_language, v.assertion_status, v.recorded_at, "
      "v.provenance_id, v.supersedes_version_id ";
  sql += from_where;
  return sql;
}

ResourceVersion ReadVersion(const sql::Statement& row) {
  ResourceVersion version;
  version.VersionID = row.ColumnText(0);
  version.LogicalID = row.ColumnText(1);
  version.VersionNumber = row.ColumnInt64(2);
  version.ResourceType = row.ColumnText(3);
  version.FHIRVersion = row.ColumnText(4);
  version.Resource = json::RawJson{row.ColumnText(5)};
  version.SourceText = row.ColumnText(6);
  version.SourceLanguage = row.ColumnText(7);
  version.status = row.ColumnText(8);
  version.RecordedAt = journal::ledger::ParseStoredTime(row.ColumnText(9));
  version.ProvenanceID = row.ColumnText(10);
  version.Supersedes = row.ColumnOptionalText(11).value_or("");
  return version;
}

std::optional<std::string> NullIfEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The input checks, before any database work.
Status CheckInput(const PutInput& input, std::string* detail) {
  if (std::find(kAssertionStatuses.begin(), kAssertionStatuses.end(), input.status) ==
      kAssertionStatuses.end()) {
    return Error("valid assertion status is required");
  }
  if (input.RecordedAt.IsZero()) return Error("recorded time is required");
  if (input.SourceText.empty() || input.SourceLanguage.empty()) {
    return Error("source text and language are required");
  }
  const ProvenanceInput& provenance = input.Provenance;
  if (provenance.ActorType.empty() || provenance.SourceType.empty() ||
      provenance.Activity.empty()) {
    return Error("provenance actor, source, and activity are required");
  }
  *detail = provenance.Detail.text.empty() ? "{}" : provenance.Detail.text;
  if (!json::ParseDocument(*detail)) return Error("provenance detail must be valid JSON");
  return OkStatus();
}

}  // namespace

Result<ResourceVersion> Store::Put(const Context& ctx, const PutInput& input) {
  Result<ResourceIdentity> identity = ValidateResource(input.Resource.text);
  if (!identity) return identity.error();
  std::string detail;
  CORVANE_RETURN_IF_ERROR(CheckInput(input, &detail));

  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();

  // A repeated projection returns what the first one wrote (its mapping
  // made good too: versions written before mappings were part of Put may
  // lack it).
  std::optional<ResourceVersion> version;
  if (!input.ProjectionID.empty()) {
    Result<sql::Statement> existing =
        tx->QueryOne(SelectVersion("FROM fhir_resource_versions v WHERE v.projection_id = ?"),
                     input.ProjectionID);
    if (existing) {
      version = ReadVersion(*existing);
    } else if (!existing.error().Is(ErrorKind::kNoRows)) {
      return existing.error();
    }
  }
  if (!version) {
    Result<ResourceVersion> appended = AppendVersion(*tx, *identity, input, detail);
    if (!appended) return appended.error();
    version = std::move(*appended);
  }
  if (input.source) {
    CORVANE_RETURN_IF_ERROR(MapSourceRecord(*tx, input.source->system, input.source->id,
                                            version->ResourceType, version->LogicalID,
                                            input.source->mapped_at));
  }
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return std::move(*version);
}

Result<ResourceVersion> AppendVersion(sql::Transaction& tx, const ResourceIdentity& identity,
                                      const PutInput& input, const std::string& detail) {
  const std::string key = identity.ResourceType + "/" + identity.LogicalID;
  // A resource not stored yet is at version 0.
  int64_t current_number = 0;
  std::string current_id;
  {
    Result<sql::Statement> current = tx.QueryOne(
        "SELECT current_version, current_version_id FROM fhir_resources WHERE resource_key = ?",
        key);
    if (current) {
      current_number = current->ColumnInt64(0);
      current_id = current->ColumnText(1);
    } else if (!current.error().Is(ErrorKind::kNoRows)) {
      return current.error();
    }
  }

  Result<std::string> version_id = NewUUID();
  if (!version_id) return version_id.error();
  Result<std::string> provenance_id = NewUUID();
  if (!provenance_id) return provenance_id.error();
  const std::string stamp = journal::ledger::StoredTime(input.RecordedAt);
  const ProvenanceInput& provenance = input.Provenance;

  Result<int64_t> written = tx.Execute(
      "INSERT INTO fhir_provenance (id, recorded_at, actor_type, actor_identifier, source_type, "
      "source_id, activity, detail_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      *provenance_id, stamp, provenance.ActorType, NullIfEmpty(provenance.ActorIdentifier),
      provenance.SourceType, NullIfEmpty(provenance.SourceID), provenance.Activity, detail);
  if (!written) return written.error();

  const int64_t number = current_number + 1;
  if (current_number > 0) {
    written = tx.Execute(
        "UPDATE fhir_resources SET current_version = ?, current_version_id = ?, updated_at = ? "
        "WHERE resource_key = ?",
        number, *version_id, stamp, key);
  } else {
    written = tx.Execute(
        "INSERT INTO fhir_resources (resource_key, logical_id, resource_type, current_version, "
        "current_version_id, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        key, identity.LogicalID, identity.ResourceType, number, *version_id, stamp);
  }
  if (!written) return written.error();

  written = tx.Execute(
      "INSERT INTO fhir_resource_versions (version_id, resource_key, logical_id, version_number, "
      "resource_type, fhir_version, resource_json, source_text, source_language, "
      "assertion_status, recorded_at, provenance_id, supersedes_version_id, projection_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      *version_id, key, identity.LogicalID, number, identity.ResourceType, kFHIRVersion,
      input.Resource.text, input.SourceText, input.SourceLanguage, input.status, stamp,
      *provenance_id, NullIfEmpty(current_id), NullIfEmpty(input.ProjectionID));
  if (!written) return written.error();

  ResourceVersion version;
  version.VersionID = std::move(*version_id);
  version.LogicalID = identity.LogicalID;
  version.VersionNumber = number;
  version.ResourceType = identity.ResourceType;
  version.FHIRVersion = std::string(kFHIRVersion);
  version.Resource = input.Resource;
  version.SourceText = input.SourceText;
  version.SourceLanguage = input.SourceLanguage;
  version.status = input.status;
  version.RecordedAt = input.RecordedAt.UTC();
  version.ProvenanceID = std::move(*provenance_id);
  version.Supersedes = std::move(current_id);
  return version;
}

Result<ResourceVersion> Store::Current(const Context& ctx, std::string_view resource_type,
                                       std::string_view logical_id) {
  const std::string key = std::string(resource_type) + "/" + std::string(logical_id);
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row =
      lease.QueryOne(SelectVersion("FROM fhir_resources r JOIN fhir_resource_versions v "
                                   "ON v.version_id = r.current_version_id "
                                   "WHERE r.resource_key = ?"),
                     key);
  if (!row) return row.error();
  return ReadVersion(*row);
}

}  // namespace corvane::fhir
