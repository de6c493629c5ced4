#include "clinicalimage/longitudinal/longitudinal_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index_fixture.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::longitudinal {
namespace {

classify::ClassificationAssertion Assertion(std::string dimension, std::string value,
                                            double confidence = 0, std::string wording = "") {
  classify::ClassificationAssertion a;
  a.Dimension = std::move(dimension);
  a.NormalizedValue = std::move(value);
  a.Confidence = confidence;
  a.RawWording = std::move(wording);
  return a;
}

classify::ClassificationProposal Proposal(
    std::vector<classify::ClassificationAssertion> assertions) {
  classify::ClassificationProposal p;
  p.Assertions = std::move(assertions);
  return p;
}

std::string Describe(const ComparisonImage& c) {
  return c.ImageObjectID + "|" + c.DerivativeID + "|" + c.StorageKey + "|" + c.CapturedAt + "|" +
         c.StudyID + "|" + c.View + "|" + c.Quality;
}

class LongitudinalTest : public store::MigratedIndexTest {
 protected:
  void SetUp() override {
    store::MigratedIndexTest::SetUp();
    // Every import at the same instant, with a fraction, so that an image
    // without capture time sorts by "…30.5Z".
    auto opened = store::ImageStore::Open(ctx_, dir_.Sub("store"), *db_, [] {
      return Time::Date(2025, 3, 1, 10, 20, 30, 500'000'000, Zone::Utc());
    });
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    Build("", ZonedClock);
  }

  // A zoned clock: stored times must come out in UTC.
  static Time ZonedClock() { return Time::Date(2025, 4, 1, 11, 0, 0, 0, Zone::Fixed(7200)); }

  void Build(std::string patient_id, NowFn now) {
    LongitudinalOptions options;
    options.PatientID = std::move(patient_id);
    options.Now = std::move(now);
    manager_ = std::make_unique<LongitudinalManager>(*db_, std::move(options));
  }

  // A stored original in colour n (1 to 10); the colours lie far enough
  // apart that JPEG encoding keeps them distinct.
  store::ImageObject Import(int n, std::optional<Time> captured = std::nullopt) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(n * 25), 40, 90};
    const std::string source = dir_.Sub("inbox/" + std::to_string(n) + ".jpg");
    testing::WriteTextFile(source, testing::MakeJPEG(4, 4, rgb));
    store::OriginalMetadata metadata;
    metadata.captured_at = captured;
    if (captured) metadata.captured_at_source = "exif";
    Result<store::ImageObject> object = store_->ImportOriginal(ctx_, source, metadata);
    EXPECT_TRUE(object) << object.error().message();
    return object ? *object : store::ImageObject{};
  }

  store::ImageDerivative Derive(const store::ImageObject& object,
                                const std::string& type = "normalized") {
    Result<store::ImageDerivative> d =
        store_->GenerateJPEGDerivative(ctx_, object.id, type, &converter_);
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : store::ImageDerivative{};
  }

  OrganizationResult Organize(const std::string& session, const store::ImageObject& object,
                              const classify::ClassificationProposal& proposal) {
    Result<OrganizationResult> r = manager_->Organize(ctx_, session, object, proposal);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : OrganizationResult{};
  }

  // Every row the manager may write, for "nothing changed" checks.
  std::vector<std::string> Snapshot() {
    std::vector<std::string> all;
    for (const char* sql :
         {"SELECT * FROM imaging_studies ORDER BY id", "SELECT * FROM image_series ORDER BY id",
          "SELECT * FROM series_images ORDER BY series_id, image_object_id",
          "SELECT * FROM acquisition_metadata ORDER BY image_object_id, study_id",
          "SELECT * FROM clinical_targets ORDER BY id",
          "SELECT * FROM target_status_events ORDER BY id",
          "SELECT * FROM image_links ORDER BY image_object_id, entity_type, entity_id"}) {
      for (std::string& row : Rows(sql)) all.push_back(std::move(row));
    }
    return all;
  }

  static constexpr const char* kNow = "2025-04-01T09:00:00Z";
  convert::PortableJPEGConverter converter_;
  std::unique_ptr<store::ImageStore> store_;
  std::unique_ptr<LongitudinalManager> manager_;
};

TEST_F(LongitudinalTest, MissingSessionFailsWithoutWriting) {
  const store::ImageObject object = Import(1);
  const classify::ClassificationProposal proposal = Proposal({Assertion("target", "mole")});
  Result<OrganizationResult> r = manager_->Organize(ctx_, "", object, proposal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "capture session ID is required");
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(LongitudinalTest, OnePassFilesStudySeriesAndSequence) {
  const store::ImageObject a = Import(1, Time::Date(2025, 2, 1, 8, 0, 0, 0, Zone::Utc()));
  const store::ImageObject b = Import(2, Time::Date(2025, 2, 1, 9, 0, 0, 0, Zone::Utc()));
  const store::ImageObject c = Import(3);
  const classify::ClassificationProposal close_up = Proposal({
      Assertion("view", "Close-up of the left forearm", 0.9),
      Assertion("purpose", "lesion monitoring", 0.8),
  });
  Build("  patient-7 ", ZonedClock);  // trimmed

  const OrganizationResult ra = Organize("pass-1", a, close_up);
  const OrganizationResult rb = Organize("pass-1", b, close_up);
  const OrganizationResult rc = Organize("pass-1", c, Proposal({}));

  EXPECT_EQ(ra.StudyID, StableId("study", {"patient-7", "pass-1"}));
  EXPECT_EQ(rb.StudyID, ra.StudyID);
  EXPECT_EQ(rc.StudyID, ra.StudyID);
  EXPECT_EQ(ra.SeriesID,
            StableId("series", {ra.StudyID, "Close-up of the left forearm", "lesion monitoring"}));
  EXPECT_EQ(rb.SeriesID, ra.SeriesID);
  EXPECT_EQ(rc.SeriesID, StableId("series", {ra.StudyID, "unspecified", "clinical documentation"}));
  EXPECT_EQ(ra.TargetID + rb.TargetID + rc.TargetID, "");

  // The first image fixes the study's start.
  EXPECT_EQ(
      Rows("SELECT id, patient_id, started_at, ended_at, description, source, status "
           "FROM imaging_studies"),
      std::vector<std::string>{ra.StudyID + "|patient-7|2025-02-01T08:00:00Z|NULL|Structured Inbox "
                                            "capture session|application|confirmed"});
  EXPECT_EQ(Rows("SELECT id, study_id, series_number, view_name, purpose, acquisition_protocol "
                 "FROM image_series ORDER BY series_number"),
            (std::vector<std::string>{
                ra.SeriesID + "|" + ra.StudyID +
                    "|1|Close-up of the left forearm|lesion monitoring|close-up",
                rc.SeriesID + "|" + ra.StudyID + "|2|unspecified|clinical documentation|standard",
            }));
  EXPECT_EQ(Rows("SELECT series_id, image_object_id, sequence_number FROM series_images "
                 "ORDER BY series_id = ?, sequence_number",
                 rc.SeriesID),
            (std::vector<std::string>{
                ra.SeriesID + "|" + a.id + "|1",
                ra.SeriesID + "|" + b.id + "|2",
                rc.SeriesID + "|" + c.id + "|1",
            }));
  for (const store::ImageObject* o : {&a, &b, &c}) {
    EXPECT_EQ(One("SELECT entity_id, relationship, assertion_status, quote(confidence), "
                  "raw_wording, created_at FROM image_links "
                  "WHERE entity_type = 'study' AND image_object_id = ?",
                  o->id),
              ra.StudyID + "|member_of|confirmed|NULL|NULL|" + kNow);
  }
  EXPECT_EQ(One("SELECT count(*) FROM image_links WHERE entity_type = 'series' "
                "AND relationship = 'member_of_view' AND assertion_status = 'proposed'"),
            "3");

  // Filing the same facts again changes nothing.
  const std::vector<std::string> before = Snapshot();
  const OrganizationResult again = Organize("pass-1", b, close_up);
  EXPECT_EQ(again.SeriesID, ra.SeriesID);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(LongitudinalTest, LaterPassStartsNewStudyNumberingSeriesFromOne) {
  const store::ImageObject a = Import(1);
  const store::ImageObject c = Import(3);
  const classify::ClassificationProposal close_up = Proposal({Assertion("view", "close-up")});
  Organize("pass-1", a, close_up);
  Organize("pass-1", c, Proposal({}));
  const OrganizationResult later_c = Organize("pass-2", c, Proposal({}));
  const OrganizationResult later_a = Organize("pass-2", a, close_up);

  EXPECT_EQ(later_c.StudyID, StableId("study", {"primary-patient", "pass-2"}));
  EXPECT_EQ(Rows("SELECT study_id = ?, series_number, view_name FROM image_series "
                 "ORDER BY 1, series_number",
                 later_c.StudyID),
            (std::vector<std::string>{"0|1|close-up", "0|2|unspecified", "1|1|unspecified",
                                      "1|2|close-up"}));
  EXPECT_EQ(One("SELECT count(*) FROM image_series WHERE study_id = ?", later_a.StudyID), "2");
  // One acquisition record per image and study.
  EXPECT_EQ(One("SELECT count(*) FROM acquisition_metadata"), "4");
}

TEST_F(LongitudinalTest, ScaleWordsSetScaleStatus) {
  struct Case {
    std::vector<std::string> values;
    std::string want;
  };
  const Case cases[] = {
      {{"a ruler is visible"}, "present"},
      {{"Scale PRESENT"}, "present"},
      {{"none"}, "absent"},
      {{"ruler absent"}, "absent"},
      {{"a coin"}, "unknown"},
      {{}, "unknown"},
      {{"ruler visible", "a coin"}, "present"},  // a later value naming neither keeps it
      {{"ruler visible", "none"}, "absent"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const store::ImageObject object = Import(++n);
    std::vector<classify::ClassificationAssertion> assertions;
    for (const std::string& v : c.values) assertions.push_back(Assertion("scale", v));
    Organize("pass-1", object, Proposal(assertions));
    EXPECT_EQ(
        One("SELECT scale_status FROM acquisition_metadata WHERE image_object_id = ?", object.id),
        c.want)
        << ::testing::PrintToString(c.values);
  }
}

TEST_F(LongitudinalTest, AcquisitionRecordAndViewConfidence) {
  struct Case {
    double confidence;
    std::string want;  // as SQLite quotes it
  };
  const Case cases[] = {{0, "NULL"}, {0.75, "0.75"}, {1, "1.0"}};
  int n = 0;
  for (const Case& c : cases) {
    const store::ImageObject object = Import(++n);
    const OrganizationResult r = Organize(
        "pass-1", object,
        Proposal({Assertion("view", "front", c.confidence), Assertion("quality", "Blurry")}));
    EXPECT_EQ(One("SELECT quote(confidence) FROM image_links WHERE image_object_id = ? "
                  "AND entity_type = 'series'",
                  object.id),
              c.want);
    EXPECT_EQ(One("SELECT study_id, device, viewpoint, lighting, scale_status, quality, "
                  "capture_protocol, source, quote(confidence), recorded_at "
                  "FROM acquisition_metadata WHERE image_object_id = ?",
                  object.id),
              r.StudyID + "|NULL|front|NULL|unknown|Blurry|standard|model|" + c.want + "|" + kNow);
  }

  // A later filing of the same image in the same study replaces its record.
  const store::ImageObject object = Import(1);
  Build("", [] { return Time::Date(2025, 4, 2, 0, 0, 0, 0, Zone::Utc()); });
  Organize("pass-1", object, Proposal({Assertion("view", "comparison", 0.5)}));
  EXPECT_EQ(One("SELECT viewpoint, quality, capture_protocol, confidence, recorded_at "
                "FROM acquisition_metadata WHERE image_object_id = ?",
                object.id),
            "comparison|unknown|comparison|0.5|2025-04-02T00:00:00Z");
}

TEST_F(LongitudinalTest, FailureRollsBackWholeOrganisation) {
  const store::ImageObject object = Import(1);
  // Out of range: the series link's CHECK fails after study and series rows
  // were written.
  Result<OrganizationResult> r =
      manager_->Organize(ctx_, "pass-1", object,
                         Proposal({Assertion("view", "front", 1.5), Assertion("target", "x")}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("CHECK constraint failed"), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(LongitudinalTest, TargetNamesDifferingInCaseShareOneTarget) {
  const store::ImageObject a = Import(1, Time::Date(2025, 2, 1, 8, 0, 0, 0, Zone::Utc()));
  const store::ImageObject b = Import(2);
  const store::ImageObject elsewhere = Import(3);
  // Classification's anatomic site links; the earliest one counts.
  ASSERT_EQ(ExecResult("INSERT INTO anatomic_sites (id, normalized_name) VALUES "
                       "('site:forearm', 'left forearm'), ('site:hand', 'left hand')"),
            "ok");
  for (const store::ImageObject* o : {&a, &b}) {
    ASSERT_EQ(ExecResult("INSERT INTO image_links (image_object_id, entity_type, entity_id, "
                         "relationship, assertion_status, created_at) VALUES "
                         "('" +
                         o->id +
                         "', 'anatomic_site', 'site:hand', 'depicts', "
                         "'proposed', '2025-03-02T00:00:00Z'), "
                         "('" +
                         o->id +
                         "', 'anatomic_site', 'site:forearm', 'depicts', "
                         "'proposed', '2025-03-01T00:00:00Z')"),
              "ok");
  }

  const OrganizationResult ra = Organize(
      "pass-1", a, Proposal({Assertion("target", "Mole on forearm", 0.7, "the mole on my arm")}));
  const OrganizationResult rb =
      Organize("pass-1", b, Proposal({Assertion("target", "MOLE ON FOREARM", 0.7, "same mole")}));
  const OrganizationResult other =
      Organize("pass-1", elsewhere, Proposal({Assertion("target", "mole on forearm")}));

  // The ID covers the site and the lower-cased name, zero-byte separated.
  const std::string want_id =
      "target:" + Sha256Hex(std::string("site:forearm") + '\0' + "mole on forearm").substr(0, 32);
  EXPECT_EQ(ra.TargetID, want_id);
  EXPECT_EQ(rb.TargetID, want_id);
  EXPECT_EQ(other.TargetID, StableId("target", {"", "mole on forearm"}));

  EXPECT_EQ(
      Rows("SELECT id, episode_id, anatomic_site_id, target_type, display_name, "
           "first_observed_at, status FROM clinical_targets ORDER BY id = ?",
           want_id),
      (std::vector<std::string>{
          other.TargetID + "|NULL|NULL|image-defined-region|mole on forearm|2025-03-01T10:20:30.5Z|"
                           "proposed",
          want_id + "|NULL|site:forearm|image-defined-region|Mole on forearm|"
                    "2025-02-01T08:00:00Z|proposed",
      }));
  EXPECT_EQ(Rows("SELECT id, from_status, to_status, source, raw_wording, recorded_at "
                 "FROM target_status_events WHERE target_id = ?",
                 want_id),
            std::vector<std::string>{StableId("target-event", {want_id, "proposed"}) +
                                     "|NULL|proposed|model|the mole on my arm|" + kNow});
  EXPECT_EQ(One("SELECT raw_wording FROM target_status_events WHERE target_id = ?", other.TargetID),
            "NULL");
  EXPECT_EQ(Rows("SELECT image_object_id = '" + a.id +
                     "', relationship, assertion_status, quote(confidence), raw_wording, "
                     "created_at FROM image_links WHERE entity_type = 'target' "
                     "AND entity_id = ? ORDER BY 1 DESC",
                 want_id),
            (std::vector<std::string>{
                std::string("1|depicts|proposed|NULL|the mole on my arm|") + kNow,
                std::string("0|depicts|proposed|NULL|same mole|") + kNow,
            }));
}

TEST_F(LongitudinalTest, OrganizeTakesLastTargetProposeTargetTheFirst) {
  const store::ImageObject object = Import(1, Time::Date(2025, 2, 1, 8, 0, 0, 0, Zone::Utc()));
  const classify::ClassificationProposal two = Proposal({
      Assertion("target", "first rash", 0.5, "the red patch"),
      Assertion("view", "front"),
      Assertion("target", "second rash"),
  });
  const OrganizationResult organized = Organize("pass-1", object, two);
  EXPECT_EQ(organized.TargetID, StableId("target", {"", "second rash"}));

  Result<std::string> proposed = manager_->ProposeTarget(ctx_, object, two);
  ASSERT_TRUE(proposed) << proposed.error().message();
  EXPECT_EQ(*proposed, StableId("target", {"", "first rash"}));
  EXPECT_EQ(Rows("SELECT display_name, first_observed_at FROM clinical_targets ORDER BY 1"),
            (std::vector<std::string>{"first rash|2025-02-01T08:00:00Z",
                                      "second rash|2025-02-01T08:00:00Z"}));
  EXPECT_EQ(One("SELECT raw_wording FROM target_status_events WHERE target_id = ?", *proposed),
            "the red patch");

  // No target, or a first one without a value: nothing is written, even
  // when a later assertion names one.
  const std::vector<std::string> before = Snapshot();
  const classify::ClassificationProposal without[] = {
      Proposal({Assertion("view", "front")}),
      Proposal({Assertion("target", "", 0.4, "this"), Assertion("target", "third rash")}),
  };
  for (const classify::ClassificationProposal& p : without) {
    Result<std::string> none = manager_->ProposeTarget(ctx_, object, p);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, "");
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(LongitudinalTest, DentalTimelineEmptyUntilTargetIsActive) {
  Result<std::vector<ComparisonImage>> fresh = manager_->ActiveDentalTimeline(ctx_);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_TRUE(fresh->empty());

  const store::ImageObject object = Import(1);
  Derive(object);
  const OrganizationResult r =
      Organize("pass-1", object, Proposal({Assertion("target", "dental plaque and oral hygiene")}));
  ASSERT_FALSE(r.TargetID.empty());
  Result<std::vector<ComparisonImage>> proposed = manager_->ActiveDentalTimeline(ctx_);
  ASSERT_TRUE(proposed) << proposed.error().message();
  EXPECT_TRUE(proposed->empty());
  Result<std::vector<ComparisonImage>> direct = manager_->ComparisonTimeline(ctx_, r.TargetID);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_TRUE(direct->empty());
}

TEST_F(LongitudinalTest, ActiveTargetTimelineInCaptureOrImportOrder) {
  // Imported in this order; all share the import time …30.5Z.
  const store::ImageObject late = Import(1, Time::Date(2025, 3, 9, 8, 0, 0, 0, Zone::Utc()));
  const store::ImageObject uncaptured = Import(2);
  // Half a second before the import time: "…30Z" sorts after "…30.5Z" as
  // text, but is the earlier instant.
  const store::ImageObject early = Import(3, Time::Date(2025, 3, 1, 10, 20, 30, 0, Zone::Utc()));
  const store::ImageObject underived = Import(4);
  const store::ImageDerivative d_late = Derive(late);
  const store::ImageDerivative d_uncaptured = Derive(uncaptured);
  Derive(uncaptured, "preview");  // only the normalized derivative is listed
  const store::ImageDerivative d_early = Derive(early);

  const std::string name = "Dental plaque and oral hygiene";
  const OrganizationResult r_late = Organize("pass-1", late, Proposal({Assertion("target", name)}));
  const OrganizationResult r_uncaptured =
      Organize("pass-1", uncaptured,
               Proposal({Assertion("view", "occlusal close-up"), Assertion("quality", "sharp"),
                         Assertion("target", name)}));
  Organize("pass-1", underived, Proposal({Assertion("target", name)}));
  // Linked to the target, in a series without view and without an
  // acquisition record.
  Result<std::string> linked =
      manager_->ProposeTarget(ctx_, early, Proposal({Assertion("target", name)}));
  ASSERT_TRUE(linked) << linked.error().message();
  ASSERT_EQ(*linked, r_late.TargetID);
  ASSERT_EQ(
      ExecResult("INSERT INTO image_series (id, study_id, series_number) VALUES ('series:bare', '" +
                 r_late.StudyID +
                 "', 9); "
                 "INSERT INTO series_images (series_id, image_object_id) VALUES "
                 "('series:bare', '" +
                 early.id + "')"),
      "ok");
  // The late image is also filed in a second study: one row per series.
  const OrganizationResult r_late2 = Organize("pass-2", late, Proposal({}));

  // A later active target of the same name is not the dental one.
  ASSERT_EQ(
      ExecResult("UPDATE clinical_targets SET status = 'active'; "
                 "INSERT INTO clinical_targets (id, target_type, display_name, "
                 "first_observed_at, status) VALUES ('target:later', "
                 "'image-defined-region', 'DENTAL PLAQUE AND ORAL HYGIENE', "
                 "'2030-01-01T00:00:00Z', 'active'); "
                 "INSERT INTO image_links (image_object_id, entity_type, entity_id, "
                 "relationship, assertion_status, created_at) VALUES ('" +
                 late.id + "', 'target', 'target:later', 'depicts', 'proposed', '" + kNow + "')"),
      "ok");

  const std::vector<std::string> want = {
      early.id + "|" + d_early.id + "|" + d_early.storage_key + "|2025-03-01T10:20:30Z|" +
          r_late.StudyID + "|unspecified|unknown",
      uncaptured.id + "|" + d_uncaptured.id + "|" + d_uncaptured.storage_key +
          "|2025-03-01T10:20:30.5Z|" + r_uncaptured.StudyID + "|occlusal close-up|sharp",
      late.id + "|" + d_late.id + "|" + d_late.storage_key + "|2025-03-09T08:00:00Z|" +
          (r_late.StudyID < r_late2.StudyID ? r_late.StudyID : r_late2.StudyID) +
          "|unspecified|unknown",
      late.id + "|" + d_late.id + "|" + d_late.storage_key + "|2025-03-09T08:00:00Z|" +
          (r_late.StudyID < r_late2.StudyID ? r_late2.StudyID : r_late.StudyID) +
          "|unspecified|unknown",
  };
  Result<std::vector<ComparisonImage>> timeline =
      manager_->ComparisonTimeline(ctx_, r_late.TargetID);
  ASSERT_TRUE(timeline) << timeline.error().message();
  std::vector<std::string> got;
  for (const ComparisonImage& c : *timeline) got.push_back(Describe(c));
  EXPECT_EQ(got, want);

  Result<std::vector<ComparisonImage>> dental = manager_->ActiveDentalTimeline(ctx_);
  ASSERT_TRUE(dental) << dental.error().message();
  got.clear();
  for (const ComparisonImage& c : *dental) got.push_back(Describe(c));
  EXPECT_EQ(got, want);

  // A linked image with a normalized derivative but no series has no study:
  // the whole timeline fails.
  const store::ImageObject unfiled = Import(5);
  Derive(unfiled);
  ASSERT_TRUE(manager_->ProposeTarget(ctx_, unfiled, Proposal({Assertion("target", name)})));
  Result<std::vector<ComparisonImage>> broken = manager_->ComparisonTimeline(ctx_, r_late.TargetID);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("converting NULL to string is unsupported"),
            std::string::npos)
      << broken.error().message();
}

}  // namespace
}  // namespace corvane::clinicalimage::longitudinal
