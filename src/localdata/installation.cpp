#include "localdata/installation.h"

#include <fcntl.h>

#include "core/file.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/quote.h"
#include "core/random.h"

namespace corvane::localdata {

namespace {

// How the marker reads: unknown keys ignored, missing keys leave the field
// empty, a value of the wrong type fails.
Result<Installation> DecodeInstallation(std::string_view text) {
  auto document = json::ParseDocument(text);
  if (!document) return document.error();
  Installation installation;
  CORVANE_RETURN_IF_ERROR(
      json::DecodeValue(*document, json::DecodeMode::kLenient, [&](json::ObjectReader& r) {
        r.Field("schema_version", &installation.SchemaVersion)
            .Field("product_id", &installation.ProductID)
            .Field("installation_id", &installation.InstallationID)
            .Field("created_at", &installation.CreatedAt);
      }));
  return installation;
}

}  // namespace

std::string EncodeInstallation(const Installation& installation) {
  json::OrderedJson marker;
  marker["schema_version"] = installation.SchemaVersion;
  marker["product_id"] = installation.ProductID;
  marker["installation_id"] = installation.InstallationID;
  marker["created_at"] = installation.CreatedAt.FormatRFC3339Nano();
  return json::EncodeIndented(marker, 2) + "\n";
}

Result<std::optional<Installation>> ReadInstallation(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) {
    if (text.error().Is(ErrorKind::kNotFound)) return std::optional<Installation>();
    return text.error().Wrap("read local installation marker");
  }
  auto installation = DecodeInstallation(*text);
  if (!installation) return installation.error().Wrap("decode local installation marker");
  return std::optional<Installation>(*installation);
}

Result<Installation> CreateInstallation(const Layout& layout, const Time& now) {
  Status made = MkdirAll(layout.LocalState, 0700);
  if (!made) return made.error().Wrap("create local state directory");
  auto id = NewIdentity();
  if (!id) return id.error().Wrap("generate local installation identity");

  Installation installation;
  installation.SchemaVersion = kInstallationSchemaVersion;
  installation.ProductID = kProductID;
  installation.InstallationID = *id;
  installation.CreatedAt = now.UTC();
  const std::string content = EncodeInstallation(installation);

  // Exclusive create: of two processes initialising one root, one wins.
  auto file = File::Open(layout.Marker, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return file.error().Wrap("create local installation marker");
  if (Status s = file->Write(content); !s) return s.error().Wrap("write local installation marker");
  if (Status s = file->Sync(); !s) return s.error().Wrap("sync local installation marker");
  if (Status s = file->Close(); !s) return s.error().Wrap("close local installation marker");
  return installation;
}

Status ValidateInstallation(const Installation& installation) {
  if (installation.ProductID != kProductID) {
    return Error("local data root belongs to product " + Quote(installation.ProductID) +
                 ", expected " + Quote(kProductID));
  }
  if (installation.SchemaVersion != kInstallationSchemaVersion) {
    return Error("unsupported local data schema version " +
                 std::to_string(installation.SchemaVersion));
  }
  auto id = HexDecode(installation.InstallationID);
  if (installation.InstallationID.size() != 64 || !id || id->size() != 32) {
    return Error("invalid local installation identity");
  }
  if (installation.CreatedAt.IsZero()) return Error("local installation creation time is missing");
  return OkStatus();
}

}  // namespace corvane::localdata
