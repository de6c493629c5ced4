#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clinicalimage/longitudinal/dental_normalization.h"
#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/index_timestamp.h"

namespace corvane::clinicalimage::longitudinal {

Result<std::vector<ComparisonImage>> LongitudinalManager::ComparisonTimeline(
    const Context& ctx, std::string_view target_id) {
  // One row per linked image, normalized derivative and series (or none);
  // only an active target has a timeline.
  sql::Lease lease = db_.Acquire(ctx);
  Result<sql::Statement> rows = lease.Prepare(
      "SELECT o.id, d.id, d.storage_key, COALESCE(o.captured_at, o.imported_at), s.study_id, "
      "COALESCE(s.view_name, 'unspecified'), COALESCE(a.quality, 'unknown') "
      "FROM clinical_targets AS t "
      "JOIN image_links AS l ON l.entity_type = 'target' AND l.entity_id = t.id "
      "JOIN image_objects AS o ON o.id = l.image_object_id "
      "JOIN image_derivations AS v ON v.image_object_id = o.id "
      "AND v.derivative_type = 'normalized' "
      "JOIN image_derivatives AS d ON d.id = v.derivative_id "
      "LEFT JOIN series_images AS si ON si.image_object_id = o.id "
      "LEFT JOIN image_series AS s ON s.id = si.series_id "
      "LEFT JOIN acquisition_metadata AS a "
      "ON a.image_object_id = o.id AND a.study_id = s.study_id "
      "WHERE t.id = ? AND t.status = 'active' "
      "ORDER BY 4, o.id, s.study_id, s.series_number, d.id");
  if (!rows) return rows.error();
  rows->Bind(1, target_id);

  std::vector<std::pair<Time, ComparisonImage>> timed;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) -> Status {
    std::optional<std::string> study = row.ColumnOptionalText(4);
    // An image in no series has no study to show it under.
    if (!study) {
      return Error(
          "sql: Scan error on column index 4, name \"study_id\": converting NULL to string is "
          "unsupported");
    }
    ComparisonImage image;
    image.ImageObjectID = row.ColumnText(0);
    image.DerivativeID = row.ColumnText(1);
    image.StorageKey = row.ColumnText(2);
    image.CapturedAt = row.ColumnText(3);
    image.StudyID = std::move(*study);
    image.View = row.ColumnText(5);
    image.Quality = row.ColumnText(6);
    Result<Time> at = store::ParseIndexTimestamp(image.CapturedAt);
    if (!at) return at.error();
    timed.emplace_back(*at, std::move(image));
    return OkStatus();
  }));

  // Stored times drop trailing fraction zeros, so their text does not always
  // sort in time order ("…30.5Z" before "…30Z"); order by the instants.
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.ImageObjectID < b.second.ImageObjectID;
  });
  std::vector<ComparisonImage> timeline;
  timeline.reserve(timed.size());
  for (auto& entry : timed) timeline.push_back(std::move(entry.second));
  return timeline;
}

Result<std::vector<ComparisonImage>> LongitudinalManager::ActiveDentalTimeline(const Context& ctx) {
  std::string target_id;
  {
    sql::Lease lease = db_.Acquire(ctx);
    Result<sql::Statement> row = lease.QueryOne(
        "SELECT id FROM clinical_targets WHERE status = 'active' AND lower(display_name) = ? "
        "ORDER BY first_observed_at IS NULL, first_observed_at, id LIMIT 1",
        kDentalTargetName);
    if (!row) {
      if (row.error().Is(ErrorKind::kNoRows)) return std::vector<ComparisonImage>();
      return row.error();
    }
    target_id = row->ColumnText(0);
  }  // the timeline takes the connection again
  return ComparisonTimeline(ctx, target_id);
}

}  // namespace corvane::clinicalimage::longitudinal
