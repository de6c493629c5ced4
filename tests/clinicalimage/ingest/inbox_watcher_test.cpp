#include "clinicalimage/ingest/inbox_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clinicalimage/classify/openai_clinical_classifier.h"
#include "clinicalimage/ingest/inbox_watcher_fixture.h"
#include "clinicalimage/ingest/ingestion_fixture.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/path.h"

namespace corvane::clinicalimage::ingest {
namespace {

using ::corvane::testing::MakeJPEG;
using std::chrono::seconds;

// Does something to the inbox while its first photo is being classified,
// as a sync tool or the patient might, then proposes nothing.
class ActingClassifier : public classify::ClinicalClassifier {
 public:
  explicit ActingClassifier(std::function<void()> act) : act_(std::move(act)) {}
  Result<classify::ClassificationProposal> Propose(
      const Context&, const classify::ClassificationInput&) const override {
    if (!acted_.exchange(true)) act_();
    return classify::ClassificationProposal{};
  }
  std::string Identity() const override { return "acting-classifier"; }

 private:
  std::function<void()> act_;
  mutable std::atomic<bool> acted_{false};
};

// A pass runs at its tick's time, one period after the last pass, so that
// a photo first seen at one pass is stable at the next however the thread's
// wakes and the two clocks wobble; a real step of the clock is followed.
TEST(PassTimeTest, PassesStayAPeriodApartUnlessTheClockReallyMoved) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const Time last = Time::Date(2026, 5, 1, 9, 0, 0, 0, Zone::Utc());
  const nanoseconds period = seconds(3);
  struct Case {
    const char* name;
    nanoseconds wall_since_last;  // the system clock at the wake, after last
    nanoseconds late;             // how late the thread woke
    nanoseconds want_since_last;
  };
  const Case cases[] = {
      {"punctual wake", seconds(3), nanoseconds(0), seconds(3)},
      {"late wake: the tick's time", seconds(3) + milliseconds(40), milliseconds(40), seconds(3)},
      {"system clock 40 ns short", seconds(3) - nanoseconds(40), nanoseconds(0), seconds(3)},
      {"late wake, clock 0.5 ms short", seconds(3) + milliseconds(5),
       milliseconds(5) + microseconds(500), seconds(3)},
      {"clock 2 ms short: it moved", seconds(3) - milliseconds(2), nanoseconds(0),
       seconds(3) - milliseconds(2)},
      {"clock stepped back", seconds(-60), nanoseconds(0), seconds(-60)},
      {"clock stepped forward", seconds(60), nanoseconds(0), seconds(60)},
      {"pass that overran its ticks", seconds(7), milliseconds(1), seconds(7) - milliseconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Time pass = PassTime(last.Add(c.wall_since_last), last, period, c.late);
    EXPECT_EQ(pass.Sub(last), c.want_since_last);
  }
}

TEST_F(InboxWatcherTest, ProcessesAPhotoOnlyOnceItHasStoppedChanging) {
  const std::string jpeg = MakeJPEG(8, 8, kRed);
  const std::string photo = DropOld("photo.jpg", jpeg.substr(0, jpeg.size() / 2));
  ScanAt(seconds(0));  // first seen
  DropOld("photo.jpg", jpeg);
  ScanAt(seconds(5));  // grew: the wait starts again
  ScanAt(seconds(7));
  EXPECT_EQ(Ingestions(), 0);
  EXPECT_TRUE(Exists(photo));
  ScanAt(seconds(8));
  EXPECT_EQ(Ingestions(), 1);
  EXPECT_FALSE(Exists(photo));

  // A file seen unchanged long enough but modified too recently waits too.
  const std::string fresh = Drop("fresh.jpg", MakeJPEG(8, 8, kBlue));
  SetModified(fresh, t0_.Add(seconds(14)));
  ScanAt(seconds(10));
  ScanAt(seconds(16));
  EXPECT_TRUE(Exists(fresh));
  ScanAt(seconds(17));
  EXPECT_FALSE(Exists(fresh));
  EXPECT_EQ(Ingestions(), 2);
}

TEST_F(InboxWatcherTest, WatchesOnlyPhotoFilesAndLeavesEverythingElse) {
  DropOld("photo.JPG", MakeJPEG(4, 4, kRed));
  DropOld("scan.png", testing::MakePNG({4, 4, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 255}}));
  DropOld("image.HEIC", HeicLike());
  DropOld("notes.txt", "not a photo");
  DropOld("a.heif", HeicLike());
  DropOld("folder.jpg/inside.jpg", MakeJPEG(4, 4, kBlue));
  DropOld("noextension", MakeJPEG(4, 4, kGreen));
  ScanAt(seconds(0));
  ScanAt(seconds(3));
  EXPECT_EQ(Rows("SELECT substr(source_path, ?) || '|' || current_state FROM ingestions "
                 "ORDER BY source_path",
                 std::to_string(inbox_.size() + 2)),
            (std::vector<std::string>{"image.HEIC|Failed", "photo.JPG|AvailableForConsultation",
                                      "scan.png|AvailableForConsultation"}));
  for (const char* kept :
       {"image.HEIC", "notes.txt", "a.heif", "folder.jpg/inside.jpg", "noextension"}) {
    EXPECT_TRUE(Exists(inbox_ + "/" + kept)) << kept;
  }
}

TEST_F(InboxWatcherTest, RetriesAFailedPhotoAfterAMinuteAndForgetsItOnceConsumed) {
  // Offline for the first attempt only: the watcher keeps its retry times.
  class OfflineAtFirst : public convert::JPEGConverter {
   public:
    explicit OfflineAtFirst(const convert::JPEGConverter& online) : online_(online) {}
    Result<convert::JPEGConversion> ConvertToJPEG(const Context& ctx,
                                                  const std::string& path) const override {
      if (offline.load()) return Error("converter offline");
      return online_.ConvertToJPEG(ctx, path);
    }
    std::atomic<bool> offline{true};

   private:
    const convert::JPEGConverter& online_;
  };
  OfflineAtFirst converter(converter_);
  converter_in_use_ = &converter;
  Rebuild();
  const std::string jpeg = MakeJPEG(6, 6, kGreen);
  const std::string photo = DropOld("photo.jpg", jpeg);
  ::testing::internal::CaptureStderr();
  ScanAt(seconds(0));
  ScanAt(seconds(3));  // fails, retry from 63 s
  converter.offline = false;
  ScanAt(seconds(6));
  ScanAt(seconds(62));
  const int after_failure = Ingestions();
  ScanAt(seconds(63));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(after_failure, 1);
  EXPECT_EQ(Rows("SELECT current_state FROM ingestions ORDER BY detected_at, rowid"),
            (std::vector<std::string>{"Failed", "AvailableForConsultation"}));
  EXPECT_FALSE(Exists(photo));
  EXPECT_NE(log.find("[Structured Inbox]: photo.jpg failed: converter offline\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Structured Inbox]: photo.jpg available\n"), std::string::npos) << log;

  // The same file dropped again is a new arrival: nothing of the old one is
  // remembered, so it waits out a fresh stability interval.
  DropOld("photo.jpg", jpeg);
  ScanAt(seconds(64));
  EXPECT_TRUE(Exists(photo));
  ScanAt(seconds(67));
  EXPECT_FALSE(Exists(photo));
  EXPECT_EQ(Ingestions(), 3);
}

TEST_F(InboxWatcherTest, DeliversAvailableImagesInOrderOfAvailabilityUntilAcknowledged) {
  // b becomes available before a although it is ingested after it.
  clock_ = t0_.Add(seconds(20));
  IngestionResult a = Ingest("a.jpg", MakeJPEG(4, 4, kRed));
  clock_ = t0_.Add(seconds(10));
  IngestionResult b = Ingest("b.jpg", MakeJPEG(4, 4, kGreen));
  clock_ = t0_.Add(seconds(30));
  IngestionResult c = Ingest("c.jpg", MakeJPEG(4, 4, kBlue));
  ASSERT_EQ(a.Error + b.Error + c.Error, "");
  const std::string verified =
      "Verified structured Inbox image is available for clinical discussion";

  Result<Delivery> delivery = watcher_->PendingForMessage(ctx_, "hello doctor");
  ASSERT_TRUE(delivery) << delivery.error().message();
  EXPECT_EQ(delivery->IngestionIDs, (std::vector<std::string>{b.ID, a.ID, c.ID}));
  EXPECT_EQ(delivery->ImagePaths,
            (std::vector<std::string>{b.DerivativePath, a.DerivativePath, c.DerivativePath}));
  EXPECT_EQ(delivery->Events, (std::vector<std::string>{verified, verified, verified}));

  struct Step {
    std::vector<std::string> ids;
    std::string error;  // empty: acknowledged
    std::vector<std::string> pending_after;
  };
  const Step steps[] = {
      {{c.ID, c.ID}, "ingestion " + c.ID + " could not be acknowledged", {b.ID, a.ID, c.ID}},
      {{b.ID, a.ID}, "", {c.ID}},
      {{c.ID, a.ID}, "ingestion " + a.ID + " could not be acknowledged", {c.ID}},
      {{"no-such-id"}, "ingestion no-such-id could not be acknowledged", {c.ID}},
      {{}, "", {c.ID}},
      {{c.ID}, "", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.error);
    Status acknowledged = watcher_->Acknowledge(ctx_, step.ids);
    if (step.error.empty()) {
      EXPECT_TRUE(acknowledged) << acknowledged.error().message();
    } else {
      ASSERT_FALSE(acknowledged);
      EXPECT_EQ(acknowledged.error().message(), step.error);
    }
    Result<Delivery> next = watcher_->PendingForMessage(ctx_, "and now?");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->IngestionIDs, step.pending_after);
    EXPECT_EQ(next->ImagePaths.size(), step.pending_after.size());
    EXPECT_EQ(next->Events.size(), step.pending_after.size());
  }
}

TEST_F(InboxWatcherTest, MissingDerivativeFailsTheWholeDelivery) {
  IngestionResult a = Ingest("a.jpg", MakeJPEG(4, 4, kRed));
  IngestionResult b = Ingest("b.jpg", MakeJPEG(4, 4, kBlue));
  ASSERT_EQ(a.Error + b.Error, "");
  ::chmod(path::Dir(b.DerivativePath).c_str(), 0700);
  ASSERT_EQ(::unlink(b.DerivativePath.c_str()), 0);
  Result<Delivery> delivery = watcher_->PendingForMessage(ctx_, "hello");
  ASSERT_FALSE(delivery);
  EXPECT_EQ(delivery.error().message(), "stat " + b.DerivativePath + ": no such file or directory");
}

TEST_F(InboxWatcherTest, EnrichmentAddsClarificationsAndReportsFailuresWithoutStopping) {
  classify::ClassificationProposal proposal;
  proposal.Assertions = {{"body_site", "", "left forearm", 0.9}};
  proposal.Clarification = "Which arm is it?";
  auto classifier = std::make_shared<FakeClassifier>(proposal, "broken");
  options_.Classifier = classifier;
  Rebuild();
  IngestionResult a = Ingest("a.jpg", MakeJPEG(4, 4, kRed));
  ASSERT_EQ(a.Error, "");
  const std::string verified =
      "Verified structured Inbox image is available for clinical discussion";

  Result<Delivery> asked = watcher_->PendingForMessage(ctx_, "this rash on my arm");
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_EQ(asked->Events,
            (std::vector<std::string>{verified, "Pending image clarification: Which arm is it?"}));

  Result<Delivery> failing = watcher_->PendingForMessage(ctx_, "broken words");
  ASSERT_TRUE(failing) << failing.error().message();
  EXPECT_EQ(failing->IngestionIDs, std::vector<std::string>{a.ID});
  ASSERT_EQ(failing->Events.size(), 2u);
  EXPECT_EQ(failing->Events[0], verified);
  EXPECT_EQ(failing->Events[1].rfind("Clinical image metadata enrichment failed: ", 0), 0u);
  EXPECT_NE(failing->Events[1].find("classifier unavailable"), std::string::npos);
  EXPECT_EQ(classifier->descriptions(),
            (std::vector<std::string>{"", "this rash on my arm", "broken words"}));
}

TEST_F(InboxWatcherTest, StartRunsAPassAtOnceAndReturnsWhenStopped) {
  watcher_options_.InboxDir = dir_.Sub("NotYetThere");
  watcher_options_.PollInterval = std::chrono::hours(1);
  Rebuild();
  std::jthread worker([this](std::stop_token stop) { watcher_->Start(stop); });
  worker.request_stop();
  worker.join();
  // The first pass ran before the stop was seen: it made the inbox.
  EXPECT_EQ(testing::PermissionBits(dir_.Sub("NotYetThere")), 0700u);
}

// Rows a kill left open are ended at the next start, before the first
// pass: an Indexed one is made available (its inbox source removed when it
// is still the stored photo, kept when it is another one by now); an earlier
// one is failed, and its photo, still in the inbox, is ingested anew.
TEST_F(InboxWatcherTest, StartEndsEveryIngestionAKillLeftOpen) {
  const std::string red = MakeJPEG(8, 8, kRed);
  IngestionResult done = Ingest("done.jpg", red);
  ASSERT_EQ(done.Error, "");
  ASSERT_TRUE(watcher_->Acknowledge(ctx_, {done.ID}));
  const std::string same = DropOld("same.jpg", red);
  const std::string other = DropOld("other.jpg", MakeJPEG(8, 8, kGreen));
  const std::string early = DropOld("early.jpg", MakeJPEG(8, 8, kBlue));
  const std::string detected_at = store::IndexTimestamp(t0_.Add(-std::chrono::hours(1)));
  struct Case {
    std::string id;
    std::string source;
    std::string state;     // as the kill left it
    std::string expected;  // after the start
    bool source_kept;
  };
  const Case cases[] = {
      {"consumed", inbox_ + "/gone.jpg", "Indexed", "AvailableForConsultation", false},
      {"unconsumed", same, "Indexed", "AvailableForConsultation", false},
      {"replaced", other, "Indexed", "AvailableForConsultation", true},
      {"archiving", early, "OriginalArchived", "Failed", true},
  };
  for (const Case& c : cases) {
    // Each row as the pipeline wrote it for the red photo, with its source
    // detected at the size and time the file at c.source has now.
    ASSERT_EQ(ExecResult("INSERT INTO ingestions (id, source_path, source_size, "
                         "source_modified_at, detected_at, current_state, image_object_id, "
                         "derivative_id) SELECT '" +
                         c.id + "', '" + c.source + "', source_size, '" + detected_at + "', '" +
                         detected_at + "', '" + c.state +
                         "', image_object_id, derivative_id FROM ingestions WHERE id = '" +
                         done.ID + "'"),
              "ok");
  }

  watcher_options_.PollInterval = std::chrono::hours(1);
  Rebuild();
  std::jthread worker([this](std::stop_token stop) { watcher_->Start(stop); });
  worker.request_stop();
  worker.join();

  for (const Case& c : cases) {
    EXPECT_EQ(One("SELECT current_state FROM ingestions WHERE id = ?", c.id), c.expected) << c.id;
    EXPECT_EQ(Exists(c.source), c.source_kept) << c.id;
  }
  EXPECT_EQ(One("SELECT error_message FROM ingestions WHERE id = 'archiving'"),
            "interrupted before the photo was indexed; it stays in the Inbox and is tried again");
  EXPECT_EQ(One("SELECT count(*) FROM ingestions WHERE current_state NOT IN "
                "('AvailableForConsultation', 'Failed')"),
            "0");
  Result<Delivery> delivery = watcher_->PendingForMessage(ctx_, "here it is");
  ASSERT_TRUE(delivery) << delivery.error().message();
  EXPECT_EQ(delivery->IngestionIDs,
            (std::vector<std::string>{"consumed", "unconsumed", "replaced"}));
}

// A classification that would take minutes does not hold up the exit: the
// stop cancels it, and the photo stays in the inbox for the next start.
TEST_F(InboxWatcherTest, StopCancelsTheClassificationUnderWay) {
  class WaitingClassifier : public classify::ClinicalClassifier {
   public:
    Result<classify::ClassificationProposal> Propose(
        const Context& ctx, const classify::ClassificationInput&) const override {
      entered.set_value();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ctx.IsCancelled() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      saw_cancel = ctx.IsCancelled();
      return Error("classification stopped");
    }
    std::string Identity() const override { return "waiting-classifier"; }

    mutable std::promise<void> entered;
    mutable std::atomic<bool> saw_cancel{false};
  };
  auto classifier = std::make_shared<WaitingClassifier>();
  options_.Classifier = classifier;
  Rebuild();
  const std::string photo = DropOld("slow.jpg", MakeJPEG(8, 8, kRed));
  watcher_options_.PollInterval = std::chrono::milliseconds(20);
  watcher_options_.StableAge = std::chrono::nanoseconds(1);
  Rebuild();

  std::jthread worker([this](std::stop_token stop) { watcher_->Start(stop); });
  ASSERT_EQ(classifier->entered.get_future().wait_for(seconds(30)), std::future_status::ready);
  worker.request_stop();
  worker.join();
  EXPECT_TRUE(classifier->saw_cancel);
  EXPECT_TRUE(Exists(photo));
}

// A sync tool writes other bytes under the same name while the first photo
// waits for its classification: the first is filed, the new one is left in
// the inbox as a new arrival and filed too, and neither is lost.
TEST_F(InboxWatcherTest, APhotoReplacedWhileInUseIsIngestedToo) {
  const std::string photo = DropOld("wound.jpg", MakeJPEG(8, 8, kRed));
  const std::string other = MakeJPEG(8, 8, kBlue);
  options_.Classifier = std::make_shared<ActingClassifier>([&] {
    // Written aside and renamed over the name, as sync tools do.
    testing::WriteTextFile(photo + ".part", other);
    EXPECT_EQ(::rename((photo + ".part").c_str(), photo.c_str()), 0);
  });
  Rebuild();

  ScanAt(seconds(0));
  ScanAt(seconds(3));
  EXPECT_EQ(Ingestions(), 1);
  ASSERT_TRUE(Exists(photo)) << "the replacing photo was removed with the first";
  SetModified(photo, t0_.Add(-std::chrono::hours(1)));
  ScanAt(seconds(4));
  ScanAt(seconds(7));
  EXPECT_FALSE(Exists(photo));
  EXPECT_EQ(Rows("SELECT current_state FROM ingestions ORDER BY rowid"),
            (std::vector<std::string>{"AvailableForConsultation", "AvailableForConsultation"}));
  EXPECT_EQ(One("SELECT count(DISTINCT image_object_id) FROM ingestions"), "2");
}

// A copy that pauses half-way is not taken: the half photo stays in the
// inbox untouched, is reported unreadable once it has sat unchanged for ten
// minutes, and the whole photo is filed once the copy ends.
TEST_F(InboxWatcherTest, AStalledCopyIsNeverStoredAndIsReportedUnreadableAfterTenMinutes) {
  const std::string jpeg = MakeJPEG(64, 64, kRed);
  const std::string half = jpeg.substr(0, jpeg.size() / 2);
  const std::string photo = DropOld("wound.jpg", half);
  ::testing::internal::CaptureStderr();
  for (int t = 0; t <= 9 * 60; t += 3) ScanAt(seconds(t));
  EXPECT_EQ(watcher_->Report().waiting, 1);
  EXPECT_TRUE(watcher_->Report().photos.empty()) << "reported before ten minutes";
  ScanAt(seconds(10 * 60 + 3));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Ingestions(), 0);
  EXPECT_EQ(One("SELECT count(*) FROM image_objects"), "0");
  EXPECT_EQ(testing::ReadTextFile(photo), half);
  const PhotoIntakeReport report = watcher_->Report();
  ASSERT_EQ(report.photos.size(), 1u);
  EXPECT_EQ(report.photos[0].file, "wound.jpg");
  EXPECT_EQ(report.photos[0].reason, kUnreadableReason);
  EXPECT_EQ(report.Notice(), "1 photo waits: " + std::string(kUnreadableReason) + ".");
  EXPECT_NE(log.find("[Structured Inbox]: wound.jpg is not complete yet: incomplete image: "),
            std::string::npos)
      << log;

  DropOld("wound.jpg", jpeg);  // the copy goes on
  SetModified(photo, t0_.Add(seconds(10 * 60 + 4)));
  ScanAt(seconds(10 * 60 + 6));
  ScanAt(seconds(10 * 60 + 9));
  EXPECT_FALSE(Exists(photo));
  EXPECT_EQ(Rows("SELECT current_state FROM ingestions"),
            std::vector<std::string>{"AvailableForConsultation"});
  Result<std::string> stored =
      store_->ResolveStorageKey(One("SELECT storage_key FROM image_objects"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(testing::ReadTextFile(*stored), jpeg);
  EXPECT_EQ(watcher_->Report().waiting, 0);
  EXPECT_EQ(watcher_->Report().Notice(), "");
}

// Without an OpenAI key no photo can be classified: it stays in the inbox
// and is tried again after 1, 2, 4, ... minutes up to an hour, not every
// minute, and the report says why.
TEST_F(InboxWatcherTest, FailuresBackOffFromAMinuteToAnHourWithTheReasonReported) {
  options_.Classifier = std::make_shared<classify::OpenAIClinicalClassifier>(
      classify::OpenAIClassifierOptions{});  // no key
  Rebuild();
  const std::string photo = DropOld("rash.jpg", MakeJPEG(8, 8, kRed));
  ::testing::internal::CaptureStderr();
  std::vector<int> attempts;
  for (int t = 0; t <= 3 * 3600; t += 3) {
    const int before = Ingestions();
    ScanAt(seconds(t));
    if (Ingestions() > before) attempts.push_back(t);
  }
  (void)::testing::internal::GetCapturedStderr();
  // Each attempt waits 60 s, then twice the last wait, at most an hour.
  EXPECT_EQ(attempts, (std::vector<int>{3, 63, 183, 423, 903, 1863, 3783, 7383}));
  EXPECT_TRUE(Exists(photo));
  const PhotoIntakeReport report = watcher_->Report();
  EXPECT_EQ(report.waiting, 1);
  ASSERT_EQ(report.photos.size(), 1u);
  EXPECT_EQ(report.photos[0].reason, "no OpenAI key: photos cannot be classified");
  ASSERT_TRUE(report.photos[0].next_attempt.has_value());
  EXPECT_EQ(*report.photos[0].next_attempt, t0_.Add(seconds(7383 + 3600)));
  EXPECT_EQ(report.Notice(), "1 photo waits: no OpenAI key: photos cannot be classified.");
}

// The patient renames a photo while it is being filed: the stored photo is
// not filed again under its new name; that file is removed as the old one
// would have been, and the image is delivered once.
TEST_F(InboxWatcherTest, APhotoRenamedWhileInUseIsFiledOnce) {
  const std::string photo = DropOld("IMG_0001.jpg", MakeJPEG(8, 8, kRed));
  const std::string renamed = inbox_ + "/left ankle.jpg";
  options_.Classifier = std::make_shared<ActingClassifier>(
      [&] { EXPECT_EQ(::rename(photo.c_str(), renamed.c_str()), 0); });
  Rebuild();

  ::testing::internal::CaptureStderr();
  for (int t = 0; t <= 30; t += 3) ScanAt(seconds(t));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Ingestions(), 1);
  EXPECT_FALSE(Exists(photo));
  EXPECT_FALSE(Exists(renamed));
  EXPECT_NE(log.find("[Structured Inbox]: left ankle.jpg was filed already and is removed from "
                     "the Inbox\n"),
            std::string::npos)
      << log;
  Result<Delivery> delivery = watcher_->PendingForMessage(ctx_, "my ankle");
  ASSERT_TRUE(delivery) << delivery.error().message();
  EXPECT_EQ(delivery->IngestionIDs.size(), 1u);
}

// Lets no call return before a second one is under way (or every photo has
// been asked about), so that photos classified one at a time show; a call
// left alone for 30 s gives up and is counted as not overlapping.
class OverlapClassifier : public classify::ClinicalClassifier {
 public:
  explicit OverlapClassifier(int photos) : photos_(photos) {}
  Result<classify::ClassificationProposal> Propose(
      const Context&, const classify::ClassificationInput&) const override {
    std::unique_lock<std::mutex> lock(mu_);
    ++started_;
    ++in_flight_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, seconds(30),
                           [&] { return in_flight_ >= 2 || started_ == photos_; })) {
      ++alone_;
    }
    --in_flight_;
    return classify::ClassificationProposal{};
  }
  std::string Identity() const override { return "overlap-classifier"; }
  int alone() const {
    std::lock_guard<std::mutex> lock(mu_);
    return alone_;
  }

 private:
  const int photos_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable int started_ = 0;
  mutable int in_flight_ = 0;
  mutable int alone_ = 0;
};

TEST_F(InboxWatcherTest, APassPreparesPhotosTogetherAndFilesThemInNameOrder) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one photo at a time";
  const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
  auto classifier = std::make_shared<OverlapClassifier>(static_cast<int>(names.size()));
  longitudinal::LongitudinalManager longitudinal(*db_);
  options_.Classifier = classifier;
  options_.Longitudinal = &longitudinal;
  Rebuild();
  for (size_t i = names.size(); i-- > 0;) {
    DropOld(names[i], MakeJPEG(4 + static_cast<int>(i), 4, i % 2 == 0 ? kRed : kBlue));
  }

  ::testing::internal::CaptureStderr();
  ScanAt(seconds(0));
  ScanAt(seconds(3));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(classifier->alone(), 0) << "photos were classified one at a time";

  // Organised, indexed and logged one by one in name order.
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(inbox_ + "/" + name);
    EXPECT_FALSE(Exists(paths.back())) << name;
  }
  for (const char* state : {"MetadataProposed", "AvailableForConsultation"}) {
    EXPECT_EQ(Rows("SELECT i.source_path FROM ingestion_events AS e "
                   "JOIN ingestions AS i ON i.id = e.ingestion_id WHERE e.to_state = ? "
                   "ORDER BY e.id",
                   state),
              paths)
        << state;
  }
  size_t logged_at = 0;
  for (const std::string& name : names) {
    const size_t at = log.find("[Structured Inbox]: " + name + " available\n");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GE(at, logged_at) << name;
    logged_at = at;
  }
  // Each photo walked every state in order, and the pass is one session.
  const std::vector<std::string> walk = {
      "Detected",          "Stable",         "OriginalArchived",
      "DerivativeCreated", "QualityChecked", "MetadataProposed",
      "Validated",         "Indexed",        "AvailableForConsultation"};
  for (const std::string& id : Rows("SELECT id FROM ingestions")) {
    EXPECT_EQ(Rows("SELECT to_state FROM ingestion_events WHERE ingestion_id = ? ORDER BY id", id),
              walk);
  }
  EXPECT_EQ(One("SELECT count(DISTINCT json_extract(detail_json, '$.study_id')) "
                "FROM ingestion_events WHERE to_state = 'MetadataProposed'"),
            "1");
  EXPECT_EQ(Ingestions(), static_cast<int>(names.size()));
}

}  // namespace
}  // namespace corvane::clinicalimage::ingest
