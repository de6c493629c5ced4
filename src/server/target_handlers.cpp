// Photo targets the patient reviews: the list, confirming or rejecting a
// proposed target, an active target's timeline, and the stored pictures the
// page shows for them.
#include <string>
#include <string_view>

#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/image_loaders.h"
#include "clinicalimage/store/image_store.h"
#include "core/json.h"
#include "core/strings.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/static_files.h"

namespace corvane::server {

namespace {

using clinicalimage::longitudinal::LongitudinalManager;
using clinicalimage::longitudinal::TargetReview;
using clinicalimage::longitudinal::TargetSummary;

constexpr std::string_view kTargetsPrefix = "/api/images/targets/";
constexpr std::string_view kPicturesPrefix = "/api/images/derivatives/";
constexpr std::string_view kUnavailableText = "Photo targets are not available";
constexpr std::string_view kUnknownTargetText = "Unknown target";

HttpResponse Reply(const json::OrderedJson& value) {
  HttpResponse res;
  WriteJSON(res, value);
  return res;
}

// Unknown targets are the patient's 404, the rest our 500.
HttpResponse IndexFailure(const Error& error) {
  if (error.Is(ErrorKind::kNotFound)) return TextError(404, kUnknownTargetText);
  return TextError(500, "Could not read or write the photo targets");
}

// Pictures are named by their content: a SHA-256 in lower-case hex.
bool IsContentHash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

json::OrderedJson PictureURL(const std::string& sha256) {
  return std::string(kPicturesPrefix) + sha256;
}

template <typename T>
json::OrderedJson OrNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

json::OrderedJson TargetJson(const TargetSummary& target) {
  json::OrderedJson out = json::OrderedJson::object();
  out["id"] = target.id;
  out["type"] = target.type;
  out["display_name"] = target.display_name;
  out["anatomic_site"] = OrNull(target.anatomic_site);
  out["status"] = target.status;
  out["first_observed"] = OrNull(target.first_observed);
  out["photo_count"] = target.photo_count;
  out["thumbnail_url"] =
      target.newest_picture_sha256 ? PictureURL(*target.newest_picture_sha256) : nullptr;
  return out;
}

// Why a target that is no longer proposed keeps its status.
std::string RefusalText(std::string_view verb, std::string_view already,
                        const TargetReview& review) {
  if (review.status == already) return "Target is already " + std::string(verb);
  return "Target is " + review.status + "; only a proposed target can be " + std::string(verb);
}

}  // namespace

HttpResponse Server::HandleTargets(HttpRequest& req) const {
  LongitudinalManager* manager = options_.longitudinal.get();
  if (manager == nullptr) return TextError(503, kUnavailableText);
  Result<std::vector<TargetSummary>> targets = manager->ListTargets(req.ctx);
  if (!targets) return IndexFailure(targets.error());
  json::OrderedJson list = json::OrderedJson::array();
  for (const TargetSummary& target : *targets) list.push_back(TargetJson(target));
  json::OrderedJson reply = json::OrderedJson::object();
  reply["targets"] = std::move(list);
  return Reply(reply);
}

namespace {

// Confirm and reject share everything but the step and its words.
using ReviewStep = Result<TargetReview> (LongitudinalManager::*)(const Context&, std::string_view);

HttpResponse ReviewTarget(LongitudinalManager* manager, HttpRequest& req, ReviewStep step,
                          std::string_view verb, std::string_view done_status) {
  if (manager == nullptr) return TextError(503, kUnavailableText);
  std::string target_id;
  Status decoded = json::DecodeRequest(
      req.body, [&](json::ObjectReader& r) { r.Field("target_id", &target_id); });
  if (!decoded) return TextError(400, "Invalid JSON payload");
  if (TrimSpace(target_id).empty()) return TextError(400, "target_id is required");

  Result<TargetReview> review = (manager->*step)(req.ctx, target_id);
  if (!review) return IndexFailure(review.error());
  if (!review->changed) return TextError(409, RefusalText(verb, done_status, *review));
  Result<TargetSummary> target = manager->LoadTarget(req.ctx, target_id);
  if (!target) return IndexFailure(target.error());
  json::OrderedJson reply = json::OrderedJson::object();
  reply["target"] = TargetJson(*target);
  return Reply(reply);
}

}  // namespace

HttpResponse Server::HandleTargetConfirm(HttpRequest& req) const {
  return ReviewTarget(options_.longitudinal.get(), req, &LongitudinalManager::ConfirmTarget,
                      "confirmed", clinicalimage::longitudinal::kTargetActive);
}

HttpResponse Server::HandleTargetReject(HttpRequest& req) const {
  return ReviewTarget(options_.longitudinal.get(), req, &LongitudinalManager::RejectTarget,
                      "rejected", clinicalimage::longitudinal::kTargetEnteredInError);
}

HttpResponse Server::HandleTarget(HttpRequest& req) const {
  LongitudinalManager* manager = options_.longitudinal.get();
  if (manager == nullptr) return TextError(503, kUnavailableText);
  constexpr std::string_view kTimeline = "/timeline";
  std::string_view rest = std::string_view(req.path).substr(kTargetsPrefix.size());
  if (!rest.ends_with(kTimeline)) return TextError(404, kNotFoundText);
  const std::string target_id(rest.substr(0, rest.size() - kTimeline.size()));
  if (target_id.empty() || target_id.find('/') != std::string::npos) {
    return TextError(404, kNotFoundText);
  }

  Result<TargetSummary> target = manager->LoadTarget(req.ctx, target_id);
  if (!target) return IndexFailure(target.error());
  // A target that is not active has no timeline yet: its photos list is
  // empty and its status says why.
  Result<std::vector<clinicalimage::longitudinal::TargetPhoto>> photos =
      manager->TargetPhotos(req.ctx, target_id);
  if (!photos) return IndexFailure(photos.error());
  json::OrderedJson list = json::OrderedJson::array();
  for (const clinicalimage::longitudinal::TargetPhoto& photo : *photos) {
    json::OrderedJson item = json::OrderedJson::object();
    item["image_id"] = photo.image_id;
    item["taken_at"] = photo.taken_at;
    item["thumbnail_url"] = PictureURL(photo.picture_sha256);
    item["view"] = photo.view;
    item["quality"] = photo.quality;
    list.push_back(std::move(item));
  }
  json::OrderedJson reply = json::OrderedJson::object();
  reply["target"] = TargetJson(*target);
  reply["photos"] = std::move(list);
  return Reply(reply);
}

HttpResponse Server::HandleStoredPicture(HttpRequest& req) const {
  clinicalimage::store::ImageStore* store = options_.image_store.get();
  if (store == nullptr) return TextError(503, "Stored pictures are not available");
  // Only a derivative the index records is served, found by its hash; the
  // file's place comes from the index, never from the request.
  std::string_view hash = std::string_view(req.path).substr(kPicturesPrefix.size());
  if (!IsContentHash(hash)) return TextError(404, kNotFoundText);
  Result<clinicalimage::store::ImageDerivative> picture =
      clinicalimage::store::LoadDerivativeArtifactByHash(req.ctx, *store->db(), hash);
  if (!picture) {
    if (picture.error().Is(ErrorKind::kNoRows)) return TextError(404, kNotFoundText);
    return TextError(500, "Could not read the image index");
  }
  return ServeFile(req, store->root(), picture->storage_key);
}

}  // namespace corvane::server
