#ifndef CORVANE_CLINICALIMAGE_INBOX_WATCHER_H_
#define CORVANE_CLINICALIMAGE_INBOX_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "clinicalimage/dental_vocabulary.h"
#include "clinicalimage/ingestion_pipeline.h"
#include "core/context.h"
#include "core/result.h"
#include "core/time.h"

namespace corvane::clinicalimage {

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

// Polls the inbox folder, hands each photo to the pipeline once it has stopped
// changing, and tells the chat which available images still await
// discussion. A failed photo stays in the inbox and is retried every minute
// while it is unchanged.
//
// mu_ is held for a whole pass, ingestions included, and by the dental-topic
// decision; delivery and acknowledgement run without it (the index
// connection serialises them).
class StructuredInboxWatcher {
 public:
  std::string InboxDir;
  IngestionPipeline* Pipeline = nullptr;
  std::chrono::nanoseconds PollInterval{0};  // 0 or less: 3 s
  std::chrono::nanoseconds StableAge{0};     // 0 or less: 3 s

  // Finishes ingestions a crash interrupted after consuming their source,
  // then one pass at once, then one every PollInterval until stop is requested.
  // The stop cancels a pass in progress, which then ends as soon as its
  // current step sees it. Meant for its own thread.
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

 private:
  struct FileObservation {
    int64_t Size = 0;
    Time ModTime;
    Time FirstSeen;  // when this size and modification time were first seen
  };

  std::chrono::nanoseconds pollInterval() const;
  std::chrono::nanoseconds stableAge() const;

  std::mutex mu_;
  std::map<std::string, FileObservation> observed_;  // guarded by mu_
  std::map<std::string, Time> retryAfter_;           // guarded by mu_
  bool dentalTopic_ = false;                         // guarded by mu_
};

}  // namespace corvane::clinicalimage

#endif  // CORVANE_CLINICALIMAGE_INBOX_WATCHER_H_
