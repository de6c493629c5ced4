/*
 * Tests how the inbox watcher keeps a dental topic across messages, and how, while that topic is
 * on, it adds the patient's earlier dental photos to a delivery. useDentalTimeline carries state
 * from one message to the next through the watcher. isDentalFollowUp and ContainsAny are the
 * vocabulary checks it is shown with. The last test ingests three photos a day apart, acknowledges
 * two, and compares deliveries while the clinical target is proposed and once it is active.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "clinicalimage/classify/openai_clinical_classifier.h"
#include "clinicalimage/ingest/inbox_watcher.h"
#include "clinicalimage/ingest/inbox_watcher_fixture.h"
#include "clinicalimage/ingest/ingestion_fixture.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/path.h"

namespace corvane::clinicalimage::ingest {
namespace {

using ::corvane::testing::MakeJPEG;

TEST_F(InboxWatcherTest, DentalTopicSurvivesShortFollowUpsOnly) {
  struct Message {
    const char* text;
    bool dental;
  };
  // State carries between calls: a dental term opens the topic and short follow-ups keep it, in
  // any case and in Russian or Portuguese too. A long message without a dental term ends it, so
  // the next "why?" no longer counts. "hello", "ok" and the empty message are never dental here.
  const Message conversation[] = {
      {"hello", false},
      {"why?", false},  // a follow-up of nothing
      {"my gum hurts", true},
      {"why?", true},
      {"  WHY  ", true},
      {"I know", true},  // "no" inside a word still counts
      {"why would the pain come back every single night after dinner", false},
      {"why?", false},  // the long message ended the topic
      {"ЗУБ болит", true},
      {"А ПОЧЕМУ?", true},
      {"ok", false},
      {"Minha GENGIVA sangra", true},
      {"Não", true},
      {"", false},
      {"the bite feels wrong", true},
  };
  for (const Message& m : conversation) {
    EXPECT_EQ(watcher_->useDentalTimeline(m.text), m.dental) << m.text;
  }
}

TEST(DentalVocabularyTest, FollowUpsAreShortAndMatchInsideWords) {
  struct Case {
    const char* text;
    bool follow_up;
  };
  // A follow-up holds a follow-up word in at most eight words: the eight-word line ending in "why"
  // passes and the nine-word one fails. Matching is inside words, so "knowledge" counts while
  // "thanks" does not.
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"why", true},
      {"WHAT NEXT", true},
      {"и что дальше", true},
      {"e agora?", true},
      {"one two three four five six seven why", true},
      {"one two three four five six seven eight why", false},
      {"thanks", false},
      {"knowledge", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(longitudinal::isDentalFollowUp(c.text), c.follow_up) << c.text;
  EXPECT_TRUE(longitudinal::ContainsAny("placa bacteriana visível", longitudinal::kDentalTerms));
  EXPECT_FALSE(longitudinal::ContainsAny("my knee", longitudinal::kDentalTerms));
  // An empty term list matches nothing.
  EXPECT_FALSE(longitudinal::ContainsAny("anything", std::span<const std::string_view>()));
}

TEST_F(InboxWatcherTest, ActiveDentalTimelineJoinsTheDelivery) {
  classify::ClassificationProposal proposal;
  proposal.Assertions = {{"body_site", "", "oral cavity and teeth", 0.9},
                         {"target", "", "dental plaque and oral hygiene", 0.8}};
  options_.Classifier = std::make_shared<FakeClassifier>(proposal);
  Rebuild();
  longitudinal::LongitudinalManager longitudinal(*db_);
  options_.Longitudinal = &longitudinal;
  // Rebuilt again once the manager, built over the database, is in the options, so the new watcher
  // has both the classifier and the manager.
  Rebuild();

  // Captured (last modified) a day apart, oldest first.
  std::vector<IngestionResult> images;
  const unsigned char* colours[] = {kRed, kGreen, kBlue};
  // Each photo's modified time is a day after the previous one, setting their capture order; all
  // three go into one session.
  for (int i = 0; i < 3; ++i) {
    const std::string name = "teeth" + std::to_string(i) + ".jpg";
    const std::string path = Drop(name, MakeJPEG(6, 6, colours[i]));
    SetModified(path, t0_.Add(std::chrono::hours(24 * i)));
    images.push_back(pipeline_->ProcessStableFileInSession(ctx_, path, "session-1"));
    ASSERT_EQ(images.back().Error, "");
  }
  // The first two are acknowledged, leaving only the third pending.
  ASSERT_TRUE(watcher_->Acknowledge(ctx_, {images[0].ID, images[1].ID}));
  const std::string verified =
      "Verified structured Inbox image is available for clinical discussion";
  // The count of 3 covers the pending image and the two acknowledged ones.
  const std::string timeline_event =
      "Patient-confirmed dental timeline is relevant to the current dental topic: 3 "
      "chronological image(s). Compare only visible changes, account for viewpoint and "
      "lighting, and describe dental plaque as an uncertain visual finding rather than a "
      "diagnosis.";

  // While the target is only proposed there is no timeline.
  Result<Delivery> proposed = watcher_->PendingForMessage(ctx_, "my teeth look yellow");
  ASSERT_TRUE(proposed) << proposed.error().message();
  EXPECT_EQ(proposed->ImagePaths, std::vector<std::string>{images[2].DerivativePath});
  EXPECT_EQ(proposed->Events, std::vector<std::string>{verified});

  // Setting every clinical target active switches the timeline on for the same message.
  ASSERT_EQ(ExecResult("UPDATE clinical_targets SET status = 'active'"), "ok");
  Result<Delivery> dental = watcher_->PendingForMessage(ctx_, "my teeth look yellow");
  ASSERT_TRUE(dental) << dental.error().message();
  EXPECT_EQ(dental->IngestionIDs, std::vector<std::string>{images[2].ID});
  // The pending image comes first, then the acknowledged ones oldest first, while IngestionIDs
  // still names only the pending image.
  EXPECT_EQ(dental->ImagePaths,
            (std::vector<std::string>{images[2].DerivativePath, images[0].DerivativePath,
                                      images[1].DerivativePath}));
  EXPECT_EQ(dental->Events, (std::vector<std::string>{verified, timeline_event}));

  // Off the topic, only the new image goes.
  Result<Delivery> other = watcher_->PendingForMessage(ctx_, "what about my knee pain then?");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->ImagePaths, std::vector<std::string>{images[2].DerivativePath});
}

}  // namespace
}  // namespace corvane::clinicalimage::ingest
