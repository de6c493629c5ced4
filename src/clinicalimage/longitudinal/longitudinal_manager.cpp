#include "clinicalimage/longitudinal/longitudinal_manager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clinicalimage/store/index_timestamp.h"
#include "core/strings.h"

namespace corvane::clinicalimage::longitudinal {
namespace {

constexpr std::string_view kDefaultPatientID = "primary-patient";

// What the proposal says about how the photo was taken, last assertion of
// each dimension winning.
struct CaptureFacts {
  std::string view = "unspecified";
  double view_confidence = 0;
  std::string purpose = "clinical documentation";
  std::string quality = "unknown";
  std::string scale = "unknown";
  std::string target_name;
  std::string target_wording;
};

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

CaptureFacts ReadCaptureFacts(const classify::ClassificationProposal& proposal) {
  CaptureFacts facts;
  for (const classify::ClassificationAssertion& a : proposal.Assertions) {
    if (a.Dimension == "view") {
      facts.view = a.NormalizedValue;
      facts.view_confidence = a.Confidence;
    } else if (a.Dimension == "purpose") {
      facts.purpose = a.NormalizedValue;
    } else if (a.Dimension == "quality") {
      facts.quality = a.NormalizedValue;
    } else if (a.Dimension == "scale") {
      // A value that says neither keeps what an earlier one said.
      const std::string lower = ToLowerUnicode(a.NormalizedValue);
      if (Contains(lower, "present") || Contains(lower, "visible")) {
        facts.scale = "present";
      } else if (Contains(lower, "absent") || Contains(lower, "none")) {
        facts.scale = "absent";
      }
    } else if (a.Dimension == "target") {
      facts.target_name = a.NormalizedValue;
      facts.target_wording = a.RawWording;
    }
  }
  return facts;
}

std::optional<std::string> NullWhenEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A confidence of 0 means the model gave none.
std::optional<double> NullWhenZero(double confidence) {
  if (confidence == 0) return std::nullopt;
  return confidence;
}

std::string CaptureOrImportTime(const store::ImageObject& object) {
  return store::IndexTimestamp(object.captured_at.value_or(object.imported_at));
}

// Files the image under the target named `name` inside the caller's
// transaction. The target's ID derives from the image's anatomic site and
// the name in lower case, so differently capitalised names share a target
// whose display keeps the first spelling.
Result<std::string> RecordTarget(sql::Transaction& tx, const store::ImageObject& object,
                                 const std::string& name, const std::string& wording,
                                 const std::string& observed_at, const std::string& now) {
  std::string site_id;
  Result<sql::Statement> site = tx.QueryOne(
      "SELECT entity_id FROM image_links WHERE image_object_id = ? "
      "AND entity_type = 'anatomic_site' ORDER BY created_at, rowid LIMIT 1",
      object.id);
  if (site) {
    site_id = site->ColumnText(0);
  } else if (!site.error().Is(ErrorKind::kNoRows)) {
    return site.error();
  }

  const std::string target_id = StableId("target", {site_id, ToLowerUnicode(name)});
  Result<int64_t> inserted = tx.Execute(
      "INSERT INTO clinical_targets (id, anatomic_site_id, target_type, display_name, "
      "first_observed_at, status) VALUES (?, ?, 'image-defined-region', ?, ?, 'proposed') "
      "ON CONFLICT(id) DO NOTHING",
      target_id, NullWhenEmpty(site_id), name, observed_at);
  if (!inserted) return inserted.error();

  inserted = tx.Execute(
      "INSERT INTO target_status_events (id, target_id, from_status, to_status, source, "
      "raw_wording, recorded_at) VALUES (?, ?, NULL, 'proposed', 'model', ?, ?) "
      "ON CONFLICT(id) DO NOTHING",
      StableId("target-event", {target_id, "proposed"}), target_id, NullWhenEmpty(wording), now);
  if (!inserted) return inserted.error();

  inserted = tx.Execute(
      "INSERT INTO image_links (image_object_id, entity_type, entity_id, relationship, "
      "assertion_status, confidence, raw_wording, created_at) "
      "VALUES (?, 'target', ?, 'depicts', 'proposed', NULL, ?, ?) "
      "ON CONFLICT(image_object_id, entity_type, entity_id, relationship) DO NOTHING",
      object.id, target_id, NullWhenEmpty(wording), now);
  if (!inserted) return inserted.error();
  return target_id;
}

// The series of the study for this view and purpose, created (numbered after
// the study's last) when the study has none yet.
Result<std::string> FindOrCreateSeries(sql::Transaction& tx, const std::string& study_id,
                                       const CaptureFacts& facts) {
  Result<sql::Statement> found = tx.QueryOne(
      "SELECT id FROM image_series WHERE study_id = ? AND view_name = ? AND purpose = ?", study_id,
      facts.view, facts.purpose);
  if (found) return found->ColumnText(0);
  if (!found.error().Is(ErrorKind::kNoRows)) return found.error();

  const std::string series_id = StableId("series", {study_id, facts.view, facts.purpose});
  Result<int64_t> inserted = tx.Execute(
      "INSERT INTO image_series (id, study_id, series_number, purpose, view_name, "
      "acquisition_protocol) VALUES (?, ?, "
      "(SELECT COALESCE(MAX(series_number), 0) + 1 FROM image_series WHERE study_id = ?), "
      "?, ?, ?)",
      series_id, study_id, study_id, facts.purpose, facts.view, CanonicalProtocol(facts.view));
  if (!inserted) return inserted.error();
  return series_id;
}

}  // namespace

Time LongitudinalManager::now() const { return NowOr(now_).UTC(); }

Result<OrganizationResult> LongitudinalManager::Organize(
    const Context& ctx, std::string_view sessionID, const store::ImageObject& object,
    const classify::ClassificationProposal& proposal) {
  if (sessionID.empty()) return Error("capture session ID is required");
  std::string patient_id = TrimSpace(patient_id_);
  if (patient_id.empty()) patient_id = kDefaultPatientID;

  OrganizationResult result;
  result.StudyID = StableId("study", {patient_id, sessionID});
  const CaptureFacts facts = ReadCaptureFacts(proposal);
  const std::string protocol = CanonicalProtocol(facts.view);
  const std::optional<double> view_confidence = NullWhenZero(facts.view_confidence);
  const std::string now_text = store::IndexTimestamp(now());
  const std::string started = CaptureOrImportTime(object);

  Result<sql::Transaction> tx = db_.BeginImmediate(ctx);
  if (!tx) return tx.error();

  // The first image of a pass fixes the study's start.
  Result<int64_t> inserted = tx->Execute(
      "INSERT INTO imaging_studies (id, patient_id, started_at, description, source, status) "
      "VALUES (?, ?, ?, 'Structured Inbox capture session', 'application', 'confirmed') "
      "ON CONFLICT(id) DO NOTHING",
      result.StudyID, patient_id, started);
  if (!inserted) return inserted.error();

  Result<std::string> series = FindOrCreateSeries(*tx, result.StudyID, facts);
  if (!series) return series.error();
  result.SeriesID = *series;

  inserted = tx->Execute(
      "INSERT INTO series_images (series_id, image_object_id, sequence_number) VALUES (?, ?, "
      "(SELECT COALESCE(MAX(sequence_number), 0) + 1 FROM series_images WHERE series_id = ?)) "
      "ON CONFLICT(series_id, image_object_id) DO NOTHING",
      result.SeriesID, object.id, result.SeriesID);
  if (!inserted) return inserted.error();

  inserted = tx->Execute(
      "INSERT INTO image_links (image_object_id, entity_type, entity_id, relationship, "
      "assertion_status, confidence, created_at) "
      "VALUES (?, 'study', ?, 'member_of', 'confirmed', NULL, ?) "
      "ON CONFLICT(image_object_id, entity_type, entity_id, relationship) DO NOTHING",
      object.id, result.StudyID, now_text);
  if (!inserted) return inserted.error();

  inserted = tx->Execute(
      "INSERT INTO image_links (image_object_id, entity_type, entity_id, relationship, "
      "assertion_status, confidence, created_at) "
      "VALUES (?, 'series', ?, 'member_of_view', 'proposed', ?, ?) "
      "ON CONFLICT(image_object_id, entity_type, entity_id, relationship) DO NOTHING",
      object.id, result.SeriesID, view_confidence, now_text);
  if (!inserted) return inserted.error();

  // The one row that is replaced: a later filing of the image in the same
  // study states how it was taken anew.
  inserted = tx->Execute(
      "INSERT INTO acquisition_metadata (image_object_id, study_id, device, viewpoint, lighting, "
      "scale_status, quality, capture_protocol, source, confidence, recorded_at) "
      "VALUES (?, ?, NULL, ?, NULL, ?, ?, ?, 'model', ?, ?) "
      "ON CONFLICT(image_object_id, study_id) DO UPDATE SET device = excluded.device, "
      "viewpoint = excluded.viewpoint, lighting = excluded.lighting, "
      "scale_status = excluded.scale_status, quality = excluded.quality, "
      "capture_protocol = excluded.capture_protocol, source = excluded.source, "
      "confidence = excluded.confidence, recorded_at = excluded.recorded_at",
      object.id, result.StudyID, facts.view, facts.scale, facts.quality, protocol, view_confidence,
      now_text);
  if (!inserted) return inserted.error();

  if (!facts.target_name.empty()) {
    Result<std::string> target =
        RecordTarget(*tx, object, facts.target_name, facts.target_wording, started, now_text);
    if (!target) return target.error();
    result.TargetID = *target;
  }

  Status committed = tx->Commit();
  if (!committed) return committed.error();
  return result;
}

Result<std::string> LongitudinalManager::ProposeTarget(
    const Context& ctx, const store::ImageObject& object,
    const classify::ClassificationProposal& proposal) {
  // Unlike Organize, the first target assertion counts here.
  const classify::ClassificationAssertion* target = nullptr;
  for (const classify::ClassificationAssertion& a : proposal.Assertions) {
    if (a.Dimension == "target") {
      target = &a;
      break;
    }
  }
  if (target == nullptr || target->NormalizedValue.empty()) return std::string();

  const std::string now_text = store::IndexTimestamp(now());
  Result<sql::Transaction> tx = db_.BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<std::string> target_id =
      RecordTarget(*tx, object, target->NormalizedValue, target->RawWording,
                   CaptureOrImportTime(object), now_text);
  if (!target_id) return target_id.error();
  Status committed = tx->Commit();
  if (!committed) return committed.error();
  return target_id;
}

}  // namespace corvane::clinicalimage::longitudinal
