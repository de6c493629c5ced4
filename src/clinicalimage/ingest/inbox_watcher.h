#ifndef CORVANE_CLINICALIMAGE_INGEST_INBOX_WATCHER_H_
#define CORVANE_CLINICALIMAGE_INGEST_INBOX_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/ingest/photo_intake_report.h"
#include "clinicalimage/longitudinal/dental_vocabulary.h"
#include "core/context.h"
#include "core/file.h"
#include "core/result.h"
#include "core/time.h"

namespace corvane::clinicalimage::ingest {

// What the chat sends the model with one user message.
struct Delivery {
  // Inbox images delivered by this call, oldest availability first; they
  // become acknowledged after a successful answer.
  std::vector<std::string> IngestionIDs;
  // JPEGs to attach: each delivered derivative in the same order, then the
  // dental timeline's images not already listed, in time order.
  std::vector<std::string> ImagePaths;
  // Background events for the model, in the order they arose.
  std::vector<std::string> Events;
};

// Polls the inbox folder, hands each photo to the pipeline once it has
// stopped changing and holds a whole image, and tells the chat which
// available images still await discussion.
//
// A photo still arriving (its size or time changing, or its image not yet
// whole) is left untouched and looked at again when it changes; one that
// stays incomplete for 10 minutes is reported as unreadable, never stored
// and never removed. A failed photo stays in the inbox and is tried again
// after 60 seconds, then twice as long after each further failure, up to an
// hour. The report says which photos wait and why.
//
// The stable files of a pass are archived, derived and classified several at
// once, then filed into the pass's capture session one by one in name order.
//
// mu_ is held for a whole pass, ingestions included, and by the dental-topic
// decision; delivery and acknowledgement run without it (the index
// connection serialises them). The report has its own lock, so a status
// request never waits for a pass.
struct WatcherOptions {
  std::string InboxDir;
  std::chrono::nanoseconds PollInterval{0};  // 0 or less: 3 s
  std::chrono::nanoseconds StableAge{0};     // 0 or less: 3 s
};

class StructuredInboxWatcher {
 public:
  // `pipeline` is shared, not owned.
  StructuredInboxWatcher(IngestionPipeline& pipeline, WatcherOptions options)
      : pipeline_(pipeline),
        inbox_dir_(std::move(options.InboxDir)),
        poll_interval_(options.PollInterval),
        stable_age_(options.StableAge) {}

  // Ends the ingestions a crash left open, then one pass at once, then one every PollInterval until
  // stop is requested. The stop cancels a pass in progress, which then ends as soon as its current
  // step sees it. Meant for its own thread.
  void Start(std::stop_token stop);

  // One pass over the inbox with `now` as its current time; `ctx` cancels it.
  void scan(const Time& now, const Context& ctx = Context::Background());

  // The available, unacknowledged images with their events, plus the
  // patient's dental timeline while the conversation is about teeth.
  // Enrichment failures become events; any other failure fails the call.
  Result<Delivery> PendingForMessage(const Context& ctx, std::string_view message);

  // Marks the delivered ingestions acknowledged: all of them or, with
  // "ingestion %s could not be acknowledged", none.
  Status Acknowledge(const Context& ctx, const std::vector<std::string>& ids);

  // Sets the dental topic on a dental term, keeps it through short
  // follow-ups and clears it on anything else; answers whether it holds.
  bool useDentalTimeline(std::string_view message);

  // The inbox as the last pass left it.
  PhotoIntakeReport Report() const;

 private:
  struct FileObservation {
    int64_t Size = 0;
    Time ModTime;
    Time FirstSeen;           // when this size and modification time were first seen
    bool incomplete = false;  // found not yet whole at this size and time
  };
  struct Retry {
    Time after;
    int failures = 0;
    std::string reason;  // the patient's words for the last failure
  };
  // A file as the file system identifies it: a rename keeps all of it.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t Size = 0;
    int64_t modified_seconds = 0;
    int64_t modified_nanoseconds = 0;
    auto operator<=>(const FileIdentity&) const = default;
  };
  static FileIdentity IdentityOf(const FileInfo& info);

  // Whether one stable file is to be ingested: not when it was filed
  // already (it is removed) nor while it is incomplete. Under mu_.
  bool TakeStableFile(const std::string& file, const FileInfo& info, FileObservation& observation);
  // Ingests a pass's stable files, several at once, and records each
  // outcome in name order. Under mu_.
  void IngestStableFiles(const Context& ctx, const Time& now, const std::vector<std::string>& files,
                         std::string_view session);
  void RecordOutcome(const Time& now, const std::string& file, const IngestionResult& result);
  PhotoIntakeReport ReportFor(const Time& now, const std::set<std::string>& present) const;

  std::chrono::nanoseconds PollInterval() const;
  std::chrono::nanoseconds StableAge() const;

  IngestionPipeline& pipeline_;
  const std::string inbox_dir_;
  const std::chrono::nanoseconds poll_interval_;
  const std::chrono::nanoseconds stable_age_;

  std::mutex mu_;
  std::map<std::string, FileObservation> observed_;  // guarded by mu_
  std::map<std::string, Retry> retry_;               // guarded by mu_
  // Filed photos whose inbox file could not be removed because it had been
  // renamed in the inbox meanwhile; the renamed file is removed, not
  // ingested again. Entries are dropped after a day.
  std::map<FileIdentity, Time> filed_but_left_;  // guarded by mu_
  bool dentalTopic_ = false;                     // guarded by mu_

  mutable std::mutex report_mu_;
  PhotoIntakeReport report_;  // guarded by reportMu_
};

// The time a watcher pass runs at: its tick's time on the system clock
// (`wall_now` less how `late` the thread woke), and exactly one `interval`
// after the `last` pass when the clocks disagree by less than a
// millisecond, so that a photo first seen at one pass counts as stable at
// the next. A real step of the system clock is followed.
Time PassTime(const Time& wall_now, const Time& last, std::chrono::nanoseconds interval,
              std::chrono::nanoseconds late);

}  // namespace corvane::clinicalimage::ingest

#endif  // CORVANE_CLINICALIMAGE_INGEST_INBOX_WATCHER_H_
