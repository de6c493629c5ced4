// POST /api/report/save and /api/second-opinion/save: answers and
// specialists' opinions kept as Markdown in the patient's Reports folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

// Writes data to a new file and flushes it to the disk. The file must not
// exist yet: a leftover or a concurrent save of the same name is refused
// rather than overwritten. A partly written file is removed.
Status writeNewFileSynced(const std::string& path, std::string_view data, mode_t mode) {
  auto file = File::Open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!file) return file.error();
  Status written = file->Write(data);
  if (written) written = file->Sync();
  Status closed = file->Close();
  if (written && !closed) written = closed;
  if (!written) ::unlink(path.c_str());
  return written;
}

// Makes a rename in folder survive a crash; a failure here leaves the file
// in place, so it is not reported.
void syncFolder(const std::string& folder) {
  auto dir = File::Open(folder, O_RDONLY | O_DIRECTORY);
  if (dir) (void)dir->Sync();
}

// Writes data over whatever file path names: a specialist's second opinion
// replaces the one saved earlier the same day.
Status replaceFile(const std::string& path, std::string_view data, mode_t mode) {
  auto file = File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (!file) return file.error();
  Status written = file->Write(data);
  if (written) written = file->Sync();
  Status closed = file->Close();
  return written ? closed : written;
}

}  // namespace

HttpResponse Server::handleSaveReport(HttpRequest& req) {
  if (req.method != "POST") return TextError(405, kMethodNotAllowedText);
  std::string response, title, provider, model;
  Status decoded = json::DecodeRequest(req.body, [&](json::ObjectReader& r) {
    r.Field("response", &response)
        .Field("title", &title)
        .Field("provider", &provider)
        .Field("model", &model);
  });
  if (!decoded || TrimSpace(response).empty()) return TextError(400, "Invalid review payload");
  if (TrimSpace(ReportsDir).empty()) return TextError(500, "Reports directory is not configured");
  if (!MkdirAll(ReportsDir, 0700)) return TextError(500, "Could not create report directory");

  const Time now = currentTime();
  const std::string content = formatClinicalReportMarkdown(response, title, provider, model, now);
  const std::string target = path::Join({ReportsDir, reportFileName(now, model, title)});
  const std::string temp = target + ".tmp";

  // Written aside and renamed, so the folder only ever holds whole reports.
  if (!writeNewFileSynced(temp, content, 0600)) return TextError(500, "Could not write report");
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return TextError(500, "Could not finalize report");
  }
  syncFolder(path::Dir(target));

  HttpResponse res;
  WriteJSON(res, json::Json{{"file", target}, {"status", "ok"}});
  return res;
}

HttpResponse Server::handleSaveSecondOpinion(HttpRequest& req) {
  if (req.method != "POST") return TextError(405, kMethodNotAllowedText);
  std::string specialist, report;
  Status decoded = json::DecodeRequest(req.body, [&](json::ObjectReader& r) {
    r.Field("specialist", &specialist).Field("report", &report);
  });
  if (!decoded) return TextError(400, "Invalid JSON payload");

  if (Status made = MkdirAll(SecondOpinionDir, 0755); !made) {
    return JsonError("failed to create report directory: " + made.error().message());
  }
  // Opinions are dated by the system clock, whatever clock the server was
  // given (the member Now would shadow it, hence the qualified name).
  const Time now = corvane::Now();
  const std::string file = path::Join({SecondOpinionDir, secondOpinionFileName(now, specialist)});
  if (Status saved = replaceFile(file, formatSecondOpinionMarkdown(specialist, report, now), 0644);
      !saved) {
    return JsonError("failed to save report: " + saved.error().message());
  }

  // The converter writes the PDF beside the Markdown; whether it manages
  // to is not ours to report.
  if (!MarkdownToPDFPath.empty()) (void)platform::RunCommand(MarkdownToPDFPath, {file});

  const std::string pdf = file.substr(0, file.size() - std::string_view(".md").size()) + ".pdf";
  HttpResponse res;
  WriteJSON(res, json::Json{{"file", file}, {"pdf", pdf}, {"status", "ok"}});
  return res;
}

}  // namespace corvane::server
