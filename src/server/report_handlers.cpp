// POST /api/report/save and /api/second-opinion/save: answers and
// specialists' opinions kept as Markdown in the patient's Reports folder.
#include "core/file.h"
#include "core/json.h"
#include "core/path.h"
#include "core/strings.h"
#include "platform/run_command.h"
#include "server/reply.h"
#include "server/report_format.h"
#include "server/server.h"

namespace corvane::server {

namespace {

HttpResponse JsonError(const std::string& text) {
  HttpResponse res;
  WriteJSON(res, json::Json{{"error", text}});
  return res;
}

// Both kinds of file are named "<stem>.md"; the stem gets the counter when
// the name is taken.
std::string StemOf(std::string_view md_name) {
  return std::string(md_name.substr(0, md_name.size() - std::string_view(".md").size()));
}

}  // namespace

HttpResponse Server::handleSaveReport(HttpRequest& req) const {
  std::string response, title, provider, model;
  Status decoded = json::DecodeRequest(req.body, [&](json::ObjectReader& r) {
    r.Field("response", &response)
        .Field("title", &title)
        .Field("provider", &provider)
        .Field("model", &model);
  });
  if (!decoded || TrimSpace(response).empty()) return TextError(400, "Invalid review payload");
  if (TrimSpace(options_.ReportsDir).empty())
    return TextError(500, "Reports directory is not configured");
  if (!MkdirAll(options_.ReportsDir, 0700))
    return TextError(500, "Could not create report directory");

  const Time now = currentTime();
  const std::string content = FormatClinicalReportMarkdown(response, title, provider, model, now);

  // Written aside and then given a free name, so the folder only ever holds
  // whole reports and a save in the same second adds "-2" rather than
  // replacing the first.
  Result<std::string> temp = WriteTempFileSynced(options_.ReportsDir, content, 0600);
  if (!temp) return TextError(500, "Could not write report");
  Result<std::string> target =
      LinkToFreeName(*temp, options_.ReportsDir, StemOf(ReportFileName(now, model, title)), ".md");
  if (!target) return TextError(500, "Could not finalize report");

  HttpResponse res;
  WriteJSON(res, json::Json{{"file", *target}, {"status", "ok"}});
  return res;
}

HttpResponse Server::handleSaveSecondOpinion(HttpRequest& req) const {
  std::string specialist, report;
  Status decoded = json::DecodeRequest(req.body, [&](json::ObjectReader& r) {
    r.Field("specialist", &specialist).Field("report", &report);
  });
  if (!decoded) return TextError(400, "Invalid JSON payload");

  if (Status made = MkdirAll(options_.SecondOpinionDir, 0755); !made) {
    return JsonError("failed to create report directory: " + made.error().message());
  }
  // Opinions are dated by the system clock, whatever clock the server was
  // given. A second opinion of the same specialist on the same day is kept
  // beside the first, under "-2", "-3", ...
  const Time now = corvane::Now();
  Result<std::string> file =
      WriteNewFileAtomic(options_.SecondOpinionDir, StemOf(SecondOpinionFileName(now, specialist)),
                         ".md", FormatSecondOpinionMarkdown(specialist, report, now), 0644);
  if (!file) return JsonError("failed to save report: " + file.error().message());

  // The converter writes the PDF beside the Markdown; whether it manages
  // to is not ours to report, but one stopped for its time limit (or for
  // the request's end) is, since the patient then has no PDF.
  if (!options_.MarkdownToPDFPath.empty()) {
    Result<int> converted = platform::RunCommand(req.ctx, options_.MarkdownToPDFPath, {*file},
                                                 options_.pdf_conversion_time_limit);
    if (!converted && (converted.error().Is(ErrorKind::kDeadlineExceeded) ||
                       converted.error().Is(ErrorKind::kCanceled))) {
      const std::string why = req.ctx.Err()
                                  ? "PDF conversion stopped: " + converted.error().message()
                                  : "PDF conversion " + converted.error().message();
      HttpResponse res;
      WriteJSON(res,
                json::Json{{"error", why + "; the report was saved as Markdown"}, {"file", *file}});
      return res;
    }
  }

  const std::string pdf = file->substr(0, file->size() - std::string_view(".md").size()) + ".pdf";
  HttpResponse res;
  WriteJSON(res, json::Json{{"file", *file}, {"pdf", pdf}, {"status", "ok"}});
  return res;
}

}  // namespace corvane::server
