// The targets as the patient reviews them, and each one's photos with the
// picture the page shows for them.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/index_timestamp.h"

namespace corvane::clinicalimage::longitudinal {
namespace {

constexpr std::string_view kSummarySelect =
    "SELECT t.id, t.target_type, t.display_name, s.normalized_name, t.status, "
    "t.first_observed_at, (SELECT count(DISTINCT l.image_object_id) FROM image_links AS l "
    "WHERE l.entity_type = 'target' AND l.entity_id = t.id) "
    "FROM clinical_targets AS t LEFT JOIN anatomic_sites AS s ON s.id = t.anatomic_site_id ";

TargetSummary ReadSummary(const sql::Statement& row) {
  TargetSummary summary;
  summary.id = row.ColumnText(0);
  summary.type = row.ColumnText(1);
  summary.display_name = row.ColumnText(2);
  summary.anatomic_site = row.ColumnOptionalText(3);
  summary.status = row.ColumnText(4);
  summary.first_observed = row.ColumnOptionalText(5);
  summary.photo_count = row.ColumnInt64(6);
  return summary;
}

// One JPEG derivative of a photo linked to a target.
struct Picture {
  Time taken;
  std::string image_id;
  int size_rank;  // 0 thumbnail, 1 preview, 2 normalized
  std::string sha256;
};

// The smallest JPEG derivative of each photo linked to the target, keyed by
// image ID, with the photo's capture-or-import time.
Result<std::map<std::string, Picture>> PicturesOf(sql::Lease& lease, std::string_view target_id) {
  Result<sql::Statement> rows = lease.Prepare(
      "SELECT o.id, COALESCE(o.captured_at, o.imported_at), d.content_sha256, "
      "CASE v.derivative_type WHEN 'thumbnail' THEN 0 WHEN 'preview' THEN 1 ELSE 2 END "
      "FROM image_links AS l "
      "JOIN image_objects AS o ON o.id = l.image_object_id "
      "JOIN image_derivations AS v ON v.image_object_id = o.id "
      "AND v.derivative_type IN ('thumbnail', 'preview', 'normalized') "
      "JOIN image_derivatives AS d ON d.id = v.derivative_id "
      "WHERE l.entity_type = 'target' AND l.entity_id = ?");
  if (!rows) return rows.error();
  rows->Bind(1, target_id);
  std::map<std::string, Picture> pictures;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) -> Status {
    Result<Time> taken = store::ParseIndexTimestamp(row.ColumnText(1));
    if (!taken) return taken.error();
    Picture picture{*taken, row.ColumnText(0), static_cast<int>(row.ColumnInt64(3)),
                    row.ColumnText(2)};
    auto [it, added] = pictures.try_emplace(picture.image_id, picture);
    if (!added && std::tie(picture.size_rank, picture.sha256) <
                      std::tie(it->second.size_rank, it->second.sha256)) {
      it->second = std::move(picture);
    }
    return OkStatus();
  }));
  return pictures;
}

Status AddNewestPicture(sql::Lease& lease, TargetSummary& summary) {
  Result<std::map<std::string, Picture>> pictures = PicturesOf(lease, summary.id);
  if (!pictures) return pictures.error();
  const Picture* newest = nullptr;
  for (const auto& [id, picture] : *pictures) {
    if (newest == nullptr ||
        std::tie(picture.taken, picture.image_id) > std::tie(newest->taken, newest->image_id)) {
      newest = &picture;
    }
  }
  if (newest != nullptr) summary.newest_picture_sha256 = newest->sha256;
  return OkStatus();
}

}  // namespace

Result<std::vector<TargetSummary>> LongitudinalManager::ListTargets(const Context& ctx) {
  sql::Lease lease = db_.Acquire(ctx);
  // Ordered here rather than in SQL: stored times drop trailing fraction
  // zeros, so their text does not always sort in time order.
  struct Listed {
    int status_rank;
    bool unknown_start;
    Time first_observed;
    TargetSummary summary;
  };
  std::vector<Listed> listed;
  {
    Result<sql::Statement> rows =
        lease.Prepare(std::string(kSummarySelect) + "WHERE t.status IN ('proposed', 'active')");
    if (!rows) return rows.error();
    CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) -> Status {
      Listed entry{0, true, Time(), ReadSummary(row)};
      entry.status_rank = entry.summary.status == kTargetProposed ? 0 : 1;
      if (entry.summary.first_observed) {
        Result<Time> at = store::ParseIndexTimestamp(*entry.summary.first_observed);
        if (!at) return at.error();
        entry.unknown_start = false;
        entry.first_observed = *at;
      }
      listed.push_back(std::move(entry));
      return OkStatus();
    }));
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.status_rank, a.unknown_start, a.first_observed, a.summary.id) <
           std::tie(b.status_rank, b.unknown_start, b.first_observed, b.summary.id);
  });

  std::vector<TargetSummary> targets;
  targets.reserve(listed.size());
  for (Listed& entry : listed) {
    CORVANE_RETURN_IF_ERROR(AddNewestPicture(lease, entry.summary));
    targets.push_back(std::move(entry.summary));
  }
  return targets;
}

Result<TargetSummary> LongitudinalManager::LoadTarget(const Context& ctx,
                                                      std::string_view target_id) {
  sql::Lease lease = db_.Acquire(ctx);
  TargetSummary summary;
  {
    Result<sql::Statement> row =
        lease.QueryOne(std::string(kSummarySelect) + "WHERE t.id = ?", target_id);
    if (!row) {
      if (row.error().Is(ErrorKind::kNoRows)) {
        return Error("unknown target", ErrorKind::kNotFound);
      }
      return row.error();
    }
    summary = ReadSummary(*row);
  }
  CORVANE_RETURN_IF_ERROR(AddNewestPicture(lease, summary));
  return summary;
}

Result<std::vector<TargetPhoto>> LongitudinalManager::TargetPhotos(const Context& ctx,
                                                                   std::string_view target_id) {
  // The comparison timeline has a row per photo and series; the patient
  // sees each photo once, where it first comes in time order.
  Result<std::vector<ComparisonImage>> timeline = ComparisonTimeline(ctx, target_id);
  if (!timeline) return timeline.error();
  if (timeline->empty()) return std::vector<TargetPhoto>();

  sql::Lease lease = db_.Acquire(ctx);
  Result<std::map<std::string, Picture>> pictures = PicturesOf(lease, target_id);
  if (!pictures) return pictures.error();
  std::vector<TargetPhoto> photos;
  for (const ComparisonImage& image : *timeline) {
    auto picture = pictures->find(image.ImageObjectID);
    if (picture == pictures->end()) continue;  // shown once already
    photos.push_back(TargetPhoto{image.ImageObjectID, image.CapturedAt, picture->second.sha256,
                                 image.View, image.Quality});
    pictures->erase(picture);
  }
  return photos;
}

}  // namespace corvane::clinicalimage::longitudinal
