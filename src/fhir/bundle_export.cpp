#include "fhir/bundle_export.h"

#include <optional>
#include <string>

#include "core/json.h"
#include "journal/ledger/stored_time.h"

namespace corvane::fhir {
namespace {

// The current versions after `after` in key order, one page of them.
constexpr std::string_view kPage =
    "SELECT r.resource_key, r.logical_id, v.resource_json "
    "FROM fhir_resources r JOIN fhir_resource_versions v ON v.version_id = r.current_version_id "
    "WHERE r.resource_key > ? ORDER BY r.resource_key LIMIT ?";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Canonical lower-case 8-4-4-4-12, as the store and the journal make them.
bool IsUUID(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !IsHex(id[i])) return false;
  }
  return true;
}

// One entry, the stored resource embedded as it is.
void AppendEntry(std::string& out, std::string_view logical_id, std::string_view resource) {
  out += "{";
  if (IsUUID(logical_id)) {
    out += R"("fullUrl":"urn:uuid:)";
    out += logical_id;
    out += R"(",)";
  }
  out += R"("resource":)";
  out += resource;
  out += "}";
}

// Appends the entries of the page after `*after` to `out` (the first one
// opening the entry list), moves `*after` to the last key read and counts
// the rows.
Status ReadPage(const Context& ctx, Store& store, int64_t page_size, bool first_entry,
                std::string* after, std::string* out, int64_t* rows) {
  sql::Lease lease = store.DB()->Acquire(ctx);
  Result<sql::Statement> query = lease.Prepare(kPage);
  if (!query) return query.error();
  query->Bind(1, *after).Bind(2, page_size);
  *rows = 0;
  for (;;) {
    Result<bool> more = query->Step();
    if (!more) return more.error();
    if (!*more) return OkStatus();
    const bool first = first_entry && *rows == 0;
    out->append(first ? R"(,"entry":[)" : ",");
    *after = query->ColumnText(0);
    AppendEntry(*out, query->ColumnText(1), query->ColumnText(2));
    ++*rows;
  }
}

}  // namespace

Status WriteRecordBundle(const Context& ctx, Store& store, const BundleOptions& options,
                         const BundleSink& sink) {
  const Error gone("the reader of the FHIR export went away", ErrorKind::kCanceled);
  // FHIR forbids empty arrays: an empty record is a Bundle without "entry".
  json::OrderedJson head = json::OrderedJson::object();
  head["resourceType"] = "Bundle";
  head["id"] = options.id;
  head["type"] = "collection";
  head["timestamp"] = journal::ledger::StoredTime(options.timestamp);
  std::string opening = json::Encode(head);
  opening.pop_back();  // the closing brace comes after the entries
  if (!sink(opening)) return gone;

  std::string after;
  int64_t total = 0;
  for (;;) {
    if (std::optional<Error> err = ctx.Err()) return *err;
    std::string piece;
    int64_t rows = 0;
    CORVANE_RETURN_IF_ERROR(
        ReadPage(ctx, store, options.page_size, total == 0, &after, &piece, &rows));
    // The store is free again before the piece waits on the reader.
    if (!piece.empty() && !sink(piece)) return gone;
    total += rows;
    if (rows < options.page_size) break;
  }
  if (!sink(total > 0 ? "]}" : "}")) return gone;
  return OkStatus();
}

}  // namespace corvane::fhir
