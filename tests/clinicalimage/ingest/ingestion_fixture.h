#ifndef CORVANE_TESTS_CLINICALIMAGE_INGESTION_FIXTURE_H_
#define CORVANE_TESTS_CLINICALIMAGE_INGESTION_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clinicalimage/classify/classification.h"
#include "clinicalimage/convert/image_fixtures.h"
#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index_fixture.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::ingest {

// Answers every photo with the same proposal, or fails when the patient's
// description contains fail_on (when set); counts its calls and keeps the
// descriptions it was shown.
class FakeClassifier : public classify::ClinicalClassifier {
 public:
  explicit FakeClassifier(classify::ClassificationProposal proposal, std::string fail_on = "")
      : proposal_(std::move(proposal)), fail_on_(std::move(fail_on)) {}

  Result<classify::ClassificationProposal> Propose(
      const Context&, const classify::ClassificationInput& input) const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    descriptions_.push_back(input.PatientDescription);
    if (!fail_on_.empty() && input.PatientDescription.find(fail_on_) != std::string::npos) {
      return Error("classifier unavailable");
    }
    return proposal_;
  }
  std::string Identity() const override { return "fake-classifier"; }

  int calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> descriptions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return descriptions_;
  }

 private:
  classify::ClassificationProposal proposal_;
  std::string fail_on_;
  mutable std::mutex mu_;
  mutable int calls_ = 0;
  mutable std::vector<std::string> descriptions_;
};

inline const unsigned char kRed[3] = {200, 30, 30};
inline const unsigned char kGreen[3] = {30, 200, 30};
inline const unsigned char kBlue[3] = {30, 30, 200};

// A structurally complete HEIC whose image no portable codec decodes.
inline std::string HeicLike() { return testing::MakeBoxHEIC("not HEVC data"); }

// A migrated index, an image store, an inbox folder and a pipeline over them
// with the portable converter and no HEIC fallback, no classifier and no
// organiser. The pipeline's clock reads clock_.
class IngestionTest : public store::MigratedIndexTest {
 protected:
  void SetUp() override {
    store::MigratedIndexTest::SetUp();
    auto opened = store::ImageStore::Open(ctx_, dir_.Sub("Images"), *db_);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    ASSERT_EQ(::mkdir(inbox_.c_str(), 0700), 0);
    options_.InboxDir = inbox_;
    options_.Now = [this] { return clock_; };
    Rebuild();
  }

  // Builds the pipeline from options_ with converter_, and whatever a
  // subclass builds over it.
  virtual void Rebuild() {
    pipeline_ = std::make_unique<IngestionPipeline>(*store_, *converter_in_use_, options_);
  }

  // Writes a file into the inbox and returns its path.
  std::string Drop(const std::string& name, const std::string& bytes) {
    const std::string path = inbox_ + "/" + name;
    testing::WriteTextFile(path, bytes);
    return path;
  }

  static void SetModified(const std::string& path, const Time& t) {
    const struct timespec times[2] = {{t.UnixSeconds(), t.Nanosecond()},
                                      {t.UnixSeconds(), t.Nanosecond()}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  IngestionResult Ingest(const std::string& name, const std::string& bytes) {
    return pipeline_->ProcessStableFileInSession(ctx_, Drop(name, bytes), "session-1");
  }

  // from|to|outcome|policy|detail|object of each event, oldest first.
  std::vector<std::string> Events(const std::string& id) {
    return Rows(
        "SELECT from_state, to_state, outcome, policy_version, detail_json, image_object_id "
        "FROM ingestion_events WHERE ingestion_id = ? ORDER BY id",
        id);
  }

  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  Time clock_ = Time::Date(2025, 6, 1, 9, 0, 0, 0, Zone::Utc());
  std::string inbox_ = dir_.Sub("Inbox");
  std::unique_ptr<store::ImageStore> store_;
  convert::PortableJPEGConverter converter_;  // no HEIC fallback
  const convert::JPEGConverter* converter_in_use_ = &converter_;
  IngestionOptions options_;
  std::unique_ptr<IngestionPipeline> pipeline_;
};

}  // namespace corvane::clinicalimage::ingest

#endif  // CORVANE_TESTS_CLINICALIMAGE_INGESTION_FIXTURE_H_
