#ifndef CORVANE_TESTS_CLINICALIMAGE_TARGET_PHOTOS_FIXTURE_H_
#define CORVANE_TESTS_CLINICALIMAGE_TARGET_PHOTOS_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/ingest/ingestion_fixture.h"
#include "clinicalimage/longitudinal/longitudinal_manager.h"

namespace corvane::clinicalimage::ingest {

// Photos carried through the real pipeline with a classifier that names a
// body site and a target, filed by a longitudinal manager whose clock reads
// review_clock_, so that the index holds what a running system writes.
class TargetPhotosTest : public IngestionTest {
 protected:
  void SetUp() override {
    IngestionTest::SetUp();
    longitudinal::LongitudinalOptions options;
    options.Now = [this] { return review_clock_; };
    manager_ = std::make_shared<longitudinal::LongitudinalManager>(*db_, std::move(options));
    options_.Longitudinal = manager_.get();
  }

  // Ingests a solid JPEG of colour `shade` (distinct shades give distinct
  // photos) taken at `taken`, which the classifier files under `target` at
  // `site`, in the inbox pass `session`.
  IngestionResult Photo(int shade, const Time& taken, const std::string& site,
                        const std::string& target, const std::string& session = "session-1") {
    classify::ClassificationProposal proposal;
    proposal.Assertions = {
        {"body_site", "", site, 0.9}, {"view", "", "close-up", 0.8}, {"target", "", target, 0.7}};
    options_.Classifier = std::make_shared<FakeClassifier>(proposal);
    Rebuild();
    const unsigned char rgb[3] = {static_cast<unsigned char>(shade * 20), 90, 40};
    const std::string path =
        Drop("photo-" + std::to_string(shade) + ".jpg", testing::MakeJPEG(4, 4, rgb));
    SetModified(path, taken);
    IngestionResult result = pipeline_->ProcessStableFileInSession(ctx_, path, session);
    EXPECT_EQ(result.Error, "") << "shade " << shade;
    return result;
  }

  // The target the photo was filed under.
  std::string TargetOf(const IngestionResult& photo) {
    return One(
        "SELECT entity_id FROM image_links WHERE entity_type = 'target' AND image_object_id = ?",
        photo.ImageObjectID);
  }

  // The content hash of the photo's normalized JPEG.
  std::string PictureOf(const IngestionResult& photo) {
    return One("SELECT content_sha256 FROM image_derivatives WHERE id = ?", photo.DerivativeID);
  }

  static Time Day(int day) { return Time::Date(2025, 3, day, 9, 30, 0, 0, Zone::Utc()); }

  Time review_clock_ = Time::Date(2025, 6, 2, 8, 0, 0, 0, Zone::Utc());
  std::shared_ptr<longitudinal::LongitudinalManager> manager_;
};

}  // namespace corvane::clinicalimage::ingest

#endif  // CORVANE_TESTS_CLINICALIMAGE_TARGET_PHOTOS_FIXTURE_H_
