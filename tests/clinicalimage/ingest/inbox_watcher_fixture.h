#ifndef CORVANE_TESTS_CLINICALIMAGE_INGEST_INBOX_WATCHER_FIXTURE_H_
#define CORVANE_TESTS_CLINICALIMAGE_INGEST_INBOX_WATCHER_FIXTURE_H_

#include <chrono>
#include <memory>
#include <string>

#include "clinicalimage/ingest/inbox_watcher.h"
#include "clinicalimage/ingest/ingestion_fixture.h"

namespace corvane::clinicalimage::ingest {

using std::chrono::seconds;

// A watcher over the fixture's inbox and pipeline with the default stability
// age, driven by scan(now) with explicit times.
class InboxWatcherTest : public IngestionTest {
 protected:
  void SetUp() override {
    watcher_options_.InboxDir = inbox_;
    IngestionTest::SetUp();
  }

  // The pipeline, and the watcher over it from watcherOptions_.
  void Rebuild() override {
    IngestionTest::Rebuild();
    watcher_ = std::make_unique<StructuredInboxWatcher>(*pipeline_, watcher_options_);
  }

  // A photo in the inbox last modified an hour before t0_.
  std::string DropOld(const std::string& name, const std::string& bytes) {
    const std::string path = Drop(name, bytes);
    SetModified(path, t0_.Add(-std::chrono::hours(1)));
    return path;
  }

  void ScanAt(seconds offset) { watcher_->scan(t0_.Add(offset)); }

  int Ingestions() { return std::stoi(One("SELECT count(*) FROM ingestions")); }

  Time t0_ = Time::Date(2025, 6, 1, 12, 0, 0, 0, Zone::Utc());
  WatcherOptions watcher_options_;
  std::unique_ptr<StructuredInboxWatcher> watcher_;
};

}  // namespace corvane::clinicalimage::ingest

#endif  // CORVANE_TESTS_CLINICALIMAGE_INGEST_INBOX_WATCHER_FIXTURE_H_
