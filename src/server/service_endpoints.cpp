// Small endpoints around the local engine and the patient's data: status,
// model switch, input sanitising and voice transcription.
#include "agent/engine.h"
#include "agent/openai_transcription.h"
#include "agent/provider_key.h"
#include "clinicalimage/ingest/inbox_watcher.h"
#include "core/file.h"
#include "core/json.h"
#include "core/path.h"
#include "core/strings.h"
#include "journal/manager/manager.h"
#include "server/chat_records.h"
#include "server/reply.h"
#include "server/server.h"

namespace corvane::server {

namespace {

constexpr const char* kTranscriptionFailedText =
    "Не удалось распознать голос через OpenAI. Запись не отправлена доктору.";
// In local mode OpenAI was never asked: the text names the server that was.
constexpr const char* kLocalTranscriptionFailedText =
    "Не удалось распознать голос локальным сервером. Запись не отправлена доктору.";
constexpr size_t kRecentImagesLimit = 10;

struct ImageListing {
  size_t count = 0;
  std::vector<std::string> names;  // "<folder>/<file>"
};

// Pictures directly in a folder: entries that are not folders and end in
// ".jpg" or ".png" exactly. An unreadable folder counts nothing.
ImageListing CountAndListImages(const std::string& folder) {
  ImageListing listing;
  auto names = ReadDirNames(folder);
  if (!names) return listing;
  const std::string folder_name = path::Base(folder);
  for (const std::string& name : *names) {
    auto info = Lstat(path::Join({folder, name}));
    if (info && info->is_dir) continue;
    if (!name.ends_with(".jpg") && !name.ends_with(".png")) continue;
    ++listing.count;
    listing.names.push_back(folder_name + "/" + name);
  }
  return listing;
}

// The first of the two spellings of a photo folder that holds any picture.
ImageListing ImagesOf(const std::string& images_dir, const char* preferred, const char* fallback) {
  ImageListing listing = CountAndListImages(path::Join({images_dir, preferred}));
  if (listing.count == 0) listing = CountAndListImages(path::Join({images_dir, fallback}));
  return listing;
}

HttpResponse BadRequest(std::string_view text) {
  HttpResponse res;
  WriteHTTPError(res, 400, text);
  return res;
}

}  // namespace

// Inbox photos not yet filed and, for those held up, why: the page shows the
// notice to the patient.
json::OrderedJson Server::PhotoIntakeStatus() const {
  const clinicalimage::ingest::PhotoIntakeReport report =
      options_.InboxWatcher != nullptr ? options_.InboxWatcher->Report()
                                       : clinicalimage::ingest::PhotoIntakeReport{};
  json::OrderedJson photos = json::OrderedJson::array();
  for (const clinicalimage::ingest::WaitingPhoto& photo : report.photos) {
    json::OrderedJson item = json::OrderedJson::object();
    item["file"] = photo.file;
    item["reason"] = photo.reason;
    item["next_attempt"] = photo.next_attempt
                               ? json::OrderedJson(photo.next_attempt->FormatRFC3339())
                               : json::OrderedJson(nullptr);
    photos.push_back(std::move(item));
  }
  json::OrderedJson intake = json::OrderedJson::object();
  intake["waiting"] = report.waiting;
  intake["notice"] = report.Notice();
  intake["photos"] = std::move(photos);
  return intake;
}

std::vector<std::pair<std::string, bool>> Server::ProviderSettings() const {
  auto given = [](const std::string& value, const char* variable) {
    return !TrimSpace(agent::KeyOrEnvironment(value, variable)).empty();
  };
  const bool have_engine = options_.Engine != nullptr;
  return {
      {"OPENAI_API_KEY",
       given(have_engine ? options_.Engine->options().OpenAIAPIKey : "", "OPENAI_API_KEY")},
      {"ANTHROPIC_API_KEY",
       given(have_engine ? options_.Engine->options().AnthropicAPIKey : "", "ANTHROPIC_API_KEY")},
      // Start-up takes GOOGLE_API_KEY when GEMINI_API_KEY is unset.
      {"GEMINI_API_KEY", have_engine && !TrimSpace(options_.Engine->options().APIKey).empty()},
  };
}

HttpResponse Server::handleStatus(HttpRequest&) const {
  ImageListing dermo = ImagesOf(options_.ImagesDir, "LeftLegDermo", "left_leg_dermo");
  ImageListing swelling = ImagesOf(options_.ImagesDir, "LeftLegSwelling", "left_leg_swelling");
  std::vector<std::string> recent = dermo.names;
  recent.insert(recent.end(), swelling.names.begin(), swelling.names.end());
  if (recent.size() > kRecentImagesLimit) recent.resize(kRecentImagesLimit);

  json::OrderedJson status = json::OrderedJson::object();
  status["model"] = options_.Engine != nullptr ? options_.Engine->CurrentModel() : "";
  status["medical_record_bytes"] =
      options_.PatientData != nullptr ? options_.PatientData->ClinicalRecord.size() : 0;
  status["wellbeing_log_bytes"] =
      options_.PatientData != nullptr ? options_.PatientData->SubjectiveObjectiveRecord.size() : 0;
  status["dermo_images_count"] = dermo.count;
  status["swelling_images_count"] = swelling.count;
  status["recent_images"] = recent.empty() ? json::OrderedJson(nullptr) : json::OrderedJson(recent);
  status["journal_lines_skipped"] =
      options_.Journal != nullptr ? options_.Journal->SkippedLines() : 0;
  status["photo_intake"] = PhotoIntakeStatus();
  // Which provider settings are given (names only, never values), so the
  // page can show a first-start setup panel when none is.
  json::OrderedJson providers = json::OrderedJson::object();
  bool configured = options_.RemoteConsult != nullptr;
  for (const auto& [name, set] : ProviderSettings()) {
    providers[name] = set;
    configured = configured || set;
  }
  status["providers"] = std::move(providers);
  // In local mode the local models are the provider: no cloud key is needed.
  status["configured"] = configured || options_.local.only;
  // The local model is offered whatever the mode, so the page always knows
  // its name; in local mode it is the only one.
  status["local_only"] = options_.local.only;
  json::OrderedJson local_models = json::OrderedJson::object();
  local_models["chat"] = options_.local.chat_model;
  local_models["vision"] = options_.local.vision_model;
  status["local_models"] = std::move(local_models);
  status["local_transcription"] =
      agent::LocalTranscriptionRefusal(options_.local.transcription_url).empty();
  HttpResponse res;
  WriteJSON(res, status);
  return res;
}

HttpResponse Server::handleModel(HttpRequest& req) const {
  std::string model;
  Status decoded =
      json::DecodeRequest(req.body, [&](json::ObjectReader& r) { r.Field("model", &model); });
  if (!decoded || model.empty()) return BadRequest("Invalid model name");
  if (options_.Engine == nullptr) {
    HttpResponse res;
    WriteHTTPError(res, 503, "Model engine is unavailable");
    return res;
  }
  options_.Engine->SetModel(model);
  HttpResponse res;
  WriteJSON(res, json::Json{{"model", options_.Engine->CurrentModel()}, {"status", "ok"}});
  return res;
}

HttpResponse Server::handleSanitizeInput(HttpRequest& req) const {
  std::string text;
  std::string audio;
  Status decoded = json::DecodeRequest(
      req.body, [&](json::ObjectReader& r) { r.Field("text", &text).Field("audio", &audio); });
  if (!decoded) return BadRequest("Invalid JSON payload");

  HttpResponse res;
  Result<std::string> sanitized =
      options_.Engine != nullptr ? options_.Engine->SanitizeUserInput(req.ctx, text, audio)
                                 : Result<std::string>(Error("model engine is not configured"));
  if (!sanitized) {
    json::Json failure{{"error", publicProviderError(sanitized.error())}};
    if (std::string detail = ProviderErrorDetail(sanitized.error()); !detail.empty()) {
      failure["error_detail"] = std::move(detail);
    }
    LogProviderFailure("Sanitize", sanitized.error());
    WriteJSON(res, failure);
  } else {
    WriteJSON(res, json::Json{{"sanitized", *sanitized}});
  }
  return res;
}

HttpResponse Server::handleOpenAITranscription(HttpRequest& req) const {
  std::string audio;
  Status decoded =
      json::DecodeRequest(req.body, [&](json::ObjectReader& r) { r.Field("audio", &audio); });
  if (!decoded || TrimSpace(audio).empty()) return BadRequest("Invalid audio payload");

  Result<std::string> transcript = Dictate(req.ctx, audio);
  HttpResponse res;
  if (!transcript) {
    // A refusal says what to set; a failure gives the fixed text of the
    // service that was asked, with the cause in the detail.
    std::string refusal = options_.local.only
                              ? agent::LocalTranscriptionRefusal(options_.local.transcription_url)
                              : "";
    json::Json failure{{"error", !refusal.empty()      ? refusal
                                 : options_.local.only ? kLocalTranscriptionFailedText
                                                       : kTranscriptionFailedText}};
    if (std::string detail = ProviderErrorDetail(transcript.error()); !detail.empty()) {
      failure["error_detail"] = std::move(detail);
    }
    LogProviderFailure("Transcription", transcript.error());
    WriteJSON(res, failure);
  } else {
    WriteJSON(res, json::Json{{"transcript", *transcript}});
  }
  return res;
}

Result<std::string> Server::Dictate(const Context& ctx, std::string_view audio) const {
  if (options_.local.only) {
    return agent::TranscribeLocally(ctx, options_.providers.retry, options_.local.transcription_url,
                                    audio);
  }
  if (options_.OpenAITranscriber) return options_.OpenAITranscriber(ctx, audio);
  return agent::TranscribeOpenAI(ctx, options_.providers, "", audio);
}

}  // namespace corvane::server
