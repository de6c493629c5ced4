// The patient's review of photo targets, over an index filled by the real
// pipeline: which moves are allowed, the exact rows they write, and the
// timeline that confirming a target opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinicalimage/ingest/target_photos_fixture.h"

namespace corvane::clinicalimage::ingest {
namespace {

using longitudinal::StableId;
using longitudinal::TargetPhoto;
using longitudinal::TargetReview;
using longitudinal::TargetSummary;

enum class Step { kConfirm, kReject };

class TargetReviewTest : public TargetPhotosTest {
 protected:
  Result<TargetReview> Review(Step step, const std::string& id) {
    return step == Step::kConfirm ? manager_->ConfirmTarget(ctx_, id)
                                  : manager_->RejectTarget(ctx_, id);
  }

  // The target's row and its status events, oldest first.
  std::vector<std::string> TargetRows(const std::string& id) {
    std::vector<std::string> rows = Rows("SELECT status FROM clinical_targets WHERE id = ?", id);
    for (std::string& event :
         Rows("SELECT id, quote(from_status), to_status, source, quote(raw_wording), recorded_at "
              "FROM target_status_events WHERE target_id = ? ORDER BY rowid",
              id)) {
      rows.push_back(std::move(event));
    }
    return rows;
  }

  std::vector<std::string> Photos(const std::string& id) {
    Result<std::vector<TargetPhoto>> photos = manager_->TargetPhotos(ctx_, id);
    EXPECT_TRUE(photos) << photos.error().message();
    std::vector<std::string> out;
    if (!photos) return out;
    for (const TargetPhoto& p : *photos) {
      out.push_back(p.image_id + "|" + p.taken_at + "|" + p.picture_sha256 + "|" + p.view + "|" +
                    p.quality);
    }
    return out;
  }
};

std::string Proposed(const std::string& target) {
  return StableId("target-event", {target, "proposed"}) + "|NULL|proposed|model|NULL|" +
         "2025-06-02T08:00:00Z";
}

std::string Reviewed(const std::string& target, const std::string& to) {
  return StableId("target-event", {target, to}) + "|'proposed'|" + to + "|patient|NULL|" +
         "2025-06-03T10:15:00Z";
}

TEST_F(TargetReviewTest, OnlyAProposedTargetTakesThePatientsWord) {
  struct Case {
    const char* name;
    std::vector<Step> before;  // reviews that succeed first
    Step step;
    bool changed;
    const char* status;
  };
  const Case cases[] = {
      {"confirm proposed", {}, Step::kConfirm, true, "active"},
      {"reject proposed", {}, Step::kReject, true, "entered_in_error"},
      {"confirm active", {Step::kConfirm}, Step::kConfirm, false, "active"},
      {"reject active", {Step::kConfirm}, Step::kReject, false, "active"},
      {"confirm rejected", {Step::kReject}, Step::kConfirm, false, "entered_in_error"},
      {"reject rejected", {Step::kReject}, Step::kReject, false, "entered_in_error"},
  };
  int shade = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    review_clock_ = Time::Date(2025, 6, 2, 8, 0, 0, 0, Zone::Utc());
    const std::string target = TargetOf(Photo(shade, Day(shade), "left forearm", c.name));
    ++shade;
    review_clock_ = Time::Date(2025, 6, 3, 12, 15, 0, 0, Zone::Fixed(7200));  // stored in UTC
    for (Step step : c.before) ASSERT_TRUE(Review(step, target).value().changed);
    const std::vector<std::string> before = TargetRows(target);

    Result<TargetReview> review = Review(c.step, target);
    ASSERT_TRUE(review) << review.error().message();
    EXPECT_EQ(review->changed, c.changed);
    EXPECT_EQ(review->status, c.status);
    if (!c.changed) {
      EXPECT_EQ(TargetRows(target), before);
      continue;
    }
    const std::string to = c.status;
    EXPECT_EQ(TargetRows(target),
              (std::vector<std::string>{to, Proposed(target), Reviewed(target, to)}));
  }
}

TEST_F(TargetReviewTest, UnknownTargetIsNotFoundAndWritesNothing) {
  const std::string target = TargetOf(Photo(1, Day(1), "left forearm", "mole"));
  for (Step step : {Step::kConfirm, Step::kReject}) {
    Result<TargetReview> review = Review(step, "target:0000");
    ASSERT_FALSE(review);
    EXPECT_TRUE(review.error().Is(ErrorKind::kNotFound)) << review.error().message();
  }
  EXPECT_FALSE(manager_->LoadTarget(ctx_, "").has_value());
  EXPECT_EQ(TargetRows(target), (std::vector<std::string>{"proposed", Proposed(target)}));
}

// Confirming opens the timeline to the photos filed before it and to those
// filed after it, in time order, each once even when it sits in two series.
TEST_F(TargetReviewTest, ConfirmedTargetGathersEarlierAndLaterPhotos) {
  const IngestionResult march3 = Photo(1, Day(3), "left forearm", "Mole");
  const IngestionResult march1 = Photo(2, Day(1), "left forearm", "mole");
  const IngestionResult knee = Photo(3, Day(2), "right knee", "mole");
  const std::string target = TargetOf(march3);
  ASSERT_EQ(TargetOf(march1), target);
  ASSERT_NE(TargetOf(knee), target);
  EXPECT_TRUE(Photos(target).empty());  // proposed: no timeline yet

  ASSERT_TRUE(manager_->ConfirmTarget(ctx_, target).value().changed);
  const IngestionResult march2 = Photo(4, Day(2), "left forearm", "MOLE", "session-2");
  // The same photo filed again in a later pass joins a second series.
  Photo(2, Day(1), "left forearm", "mole", "session-3");
  EXPECT_EQ(
      One("SELECT count(*) FROM series_images WHERE image_object_id = ?", march1.ImageObjectID),
      "2");

  auto row = [&](const IngestionResult& photo, const char* day) {
    return photo.ImageObjectID + "|2025-03-0" + day + "T09:30:00Z|" + PictureOf(photo) +
           "|close-up|unknown";
  };
  EXPECT_EQ(Photos(target),
            (std::vector<std::string>{row(march1, "1"), row(march2, "2"), row(march3, "3")}));
  EXPECT_EQ(One("SELECT status FROM clinical_targets WHERE id = ?", target), "active");

  Result<TargetSummary> summary = manager_->LoadTarget(ctx_, target);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->display_name, "Mole");  // the first spelling
  EXPECT_EQ(summary->anatomic_site, "left forearm");
  EXPECT_EQ(summary->first_observed, "2025-03-03T09:30:00Z");
  EXPECT_EQ(summary->photo_count, 3);
  EXPECT_EQ(summary->newest_picture_sha256, PictureOf(march3));
}

TEST_F(TargetReviewTest, ListShowsProposedThenActiveEachByFirstObservation) {
  const std::string active_late = TargetOf(Photo(1, Day(9), "left forearm", "scar"));
  const std::string proposed_late = TargetOf(Photo(2, Day(8), "left forearm", "mole"));
  const std::string active_early = TargetOf(Photo(3, Day(2), "chin", "rash"));
  const std::string proposed_early = TargetOf(Photo(4, Day(5), "right knee", "bruise"));
  const std::string rejected = TargetOf(Photo(5, Day(1), "back", "freckle"));
  for (const std::string& id : {active_late, active_early}) {
    ASSERT_TRUE(manager_->ConfirmTarget(ctx_, id).value().changed);
  }
  ASSERT_TRUE(manager_->RejectTarget(ctx_, rejected).value().changed);

  Result<std::vector<TargetSummary>> listed = manager_->ListTargets(ctx_);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> got;
  for (const TargetSummary& t : *listed) {
    got.push_back(t.id + "|" + t.display_name + "|" + t.anatomic_site.value_or("-") + "|" +
                  t.status + "|" + t.first_observed.value_or("-") + "|" +
                  std::to_string(t.photo_count) + "|" + t.type);
  }
  auto line = [](const std::string& id, const char* rest) { return id + "|" + rest; };
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          line(proposed_early,
               "bruise|right knee|proposed|2025-03-05T09:30:00Z|1|image-defined-region"),
          line(proposed_late,
               "mole|left forearm|proposed|2025-03-08T09:30:00Z|1|image-defined-region"),
          line(active_early, "rash|chin|active|2025-03-02T09:30:00Z|1|image-defined-region"),
          line(active_late, "scar|left forearm|active|2025-03-09T09:30:00Z|1|image-defined-region"),
      }));
}

}  // namespace
}  // namespace corvane::clinicalimage::ingest
