// GET /api/export/fhir: the whole record as one FHIR R4 Bundle, a file the
// patient can hand to a doctor or load into another system.
#include <memory>
#include <string>

#include "core/log.h"
#include "core/random.h"
#include "fhir/bundle_export.h"
#include "fhir/store.h"
#include "journal/manager/manager.h"
#include "server/reply.h"
#include "server/server.h"

namespace corvane::server {

namespace {

constexpr std::string_view kFHIRJSONType = "application/fhir+json";

}  // namespace

HttpResponse Server::HandleFHIRExport(HttpRequest& req) const {
  HttpResponse res;
  if (options_.fhir_store == nullptr) {
    WriteHTTPError(res, 503, "FHIR record is not available");
    return res;
  }
  Result<std::string> id = NewUUID();
  if (!id) {
    WriteHTTPError(res, 500, "FHIR export failed");
    return res;
  }
  // The record as the ledger stands: the copies of messages already
  // answered are made first.
  if (options_.Journal != nullptr) options_.Journal->WaitForCopies();
  const Time now = currentTime();
  res.SetHeader("Content-Type", kFHIRJSONType);
  // The patient's local day names the file.
  res.SetHeader("Content-Disposition",
                "attachment; filename=\"corvane-record-" + now.DayString() + ".json\"");
  res.SetHeader("Cache-Control", "no-store");

  fhir::BundleOptions bundle;
  bundle.id = std::move(*id);
  bundle.timestamp = now;
  // The body is written after this returns: the store is shared, and the
  // Context is cancelled when the client goes away.
  res.stream_body = [store = options_.fhir_store, ctx = req.ctx, bundle](BodyStream& out) {
    Status written = fhir::WriteRecordBundle(
        ctx, *store, bundle, [&out](std::string_view piece) { return out.Write(piece); });
    if (written) return;
    // A download that stops short must not look like a whole record.
    out.Abort();
    if (!written.error().Is(ErrorKind::kCanceled)) {
      LogLine("[FHIR Export]: export failed: " + written.error().message());
    }
  };
  return res;
}

}  // namespace corvane::server
