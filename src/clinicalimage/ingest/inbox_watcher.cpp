#include "clinicalimage/ingest/inbox_watcher.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>

#include "clinicalimage/convert/image_completeness.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/file.h"
#include "core/file_time.h"
#include "core/log.h"
#include "core/path.h"
#include "core/random.h"
#include "core/strings.h"

namespace corvane::clinicalimage::ingest {
namespace {

constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::seconds(3);
// A failed photo waits a minute, then twice as long after each further
// failure, up to an hour.
constexpr std::chrono::nanoseconds kRetryDelay = std::chrono::seconds(60);
constexpr std::chrono::nanoseconds kLongestRetryDelay = std::chrono::hours(1);
// How long an unchanged photo may stay incomplete before the patient is told.
constexpr std::chrono::nanoseconds kUnreadableAfter = std::chrono::minutes(10);
// How long a photo renamed while it was filed is recognised.
constexpr std::chrono::nanoseconds kFiledMemory = std::chrono::hours(24);

constexpr const char kVerifiedEvent[] =
    "Verified structured Inbox image is available for clinical discussion";

std::chrono::nanoseconds RetryDelayAfter(int failures) {
  std::chrono::nanoseconds delay = kRetryDelay;
  for (int i = 1; i < failures && delay < kLongestRetryDelay; ++i) delay *= 2;
  return std::min(delay, kLongestRetryDelay);
}

// .jpg, .jpeg, .png and .heic in any letter case; the extension starts at
// the last dot.
bool SupportedInputExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ToLowerASCII(name.substr(dot));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".heic";
}

std::string DentalTimelineEvent(size_t images) {
  return "Patient-confirmed dental timeline is relevant to the current dental topic: " +
         std::to_string(images) +
         " chronological image(s). Compare only visible changes, account for viewpoint and "
         "lighting, and describe dental plaque as an uncertain visual finding rather than a "
         "diagnosis.";
}

}  // namespace

std::chrono::nanoseconds StructuredInboxWatcher::PollInterval() const {
  return poll_interval_ > std::chrono::nanoseconds::zero() ? poll_interval_ : kDefaultInterval;
}

std::chrono::nanoseconds StructuredInboxWatcher::StableAge() const {
  return stable_age_ > std::chrono::nanoseconds::zero() ? stable_age_ : kDefaultInterval;
}

void StructuredInboxWatcher::Start(std::stop_token stop) {
  const std::chrono::nanoseconds interval = PollInterval();
  // The stop also cancels the pass under way, whose classification call
  // could otherwise hold up the exit for minutes. What it interrupts is
  // left as a kill would leave it: the photo stays in the inbox, or its
  // consumed ingestion is finished at the next start.
  const Context ctx = Context::WithCancel(Context::Background());
  std::stop_callback cancel_pass(stop, [ctx] { ctx.Cancel(); });
  // Short local work that mends an earlier interruption: never cut short.
  Result<int> recovered = pipeline_.RecoverInterrupted(Context::Background());
  if (!recovered) {
    LogLine("[Structured Inbox]: recovering interrupted ingestions failed: " +
            recovered.error().message());
  } else if (*recovered > 0) {
    LogLine("[Structured Inbox]: " + std::to_string(*recovered) +
            " interrupted ingestion(s) made available");
  }
  Time last = Now();
  scan(last, ctx);
  // A ticker: passes keep their period; one that overran skips the ticks it
  // missed instead of running them back to back.
  std::mutex wait_mu;
  std::condition_variable_any wake;  // woken only by the stop request
  auto next = std::chrono::steady_clock::now() + interval;
  std::unique_lock<std::mutex> lock(wait_mu);
  for (;;) {
    if (wake.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) {
      return;
    }
    // The pass runs at its tick's time rather than when the thread woke: a
    // late wake followed by a punctual one would put two passes less than a
    // period apart, and a photo first seen at the first would wait a whole
    // pass more before it counts as stable.
    last = PassTime(Now(), last, interval,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - next));
    scan(last, ctx);
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (next <= now) next = now + interval;
  }
}

void StructuredInboxWatcher::scan(const Time& now, const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  (void)MkdirAll(inbox_dir_, 0700);  // a missing inbox only shows up in the listing
  Result<std::vector<std::string>> names = ReadDirNames(inbox_dir_);
  if (!names) return;
  // All files of one pass form one capture session.
  Result<std::string> session = RandomID();
  if (!session) return;
  const std::chrono::nanoseconds stable_age = StableAge();

  std::set<std::string> seen;
  std::vector<std::string> stable;          // in name order
  for (const std::string& name : *names) {  // already in name order
    const std::string file = path::Join({inbox_dir_, name});
    Result<FileInfo> entry = Lstat(file);
    if (!entry || entry->is_dir || !SupportedInputExtension(name)) continue;
    seen.insert(file);
    Result<FileInfo> info = Stat(file);
    if (!info) continue;
    const Time modified = ModifiedTime(*info);

    auto observation = observed_.find(file);
    if (observation == observed_.end() || observation->second.Size != info->size ||
        observation->second.ModTime != modified) {
      // New or still changing: the stability wait starts again.
      observed_[file] = FileObservation{info->size, modified, now};
      continue;
    }
    if (auto retry = retry_.find(file); retry != retry_.end() && now < retry->second.after) {
      continue;
    }
    if (now.Sub(observation->second.FirstSeen) < stable_age || now.Sub(modified) < stable_age) {
      continue;
    }
    if (TakeStableFile(file, *info, observation->second)) stable.push_back(file);
  }
  IngestStableFiles(ctx, now, stable, *session);

  // Deleted, renamed or consumed files are forgotten.
  std::erase_if(observed_, [&](const auto& item) { return !seen.contains(item.first); });
  std::erase_if(retry_, [&](const auto& item) { return !seen.contains(item.first); });
  std::erase_if(filed_but_left_,
                [&](const auto& item) { return now.Sub(item.second) > kFiledMemory; });

  PhotoIntakeReport report = ReportFor(now, seen);
  std::lock_guard<std::mutex> report_lock(report_mu_);
  report_ = std::move(report);
}

bool StructuredInboxWatcher::TakeStableFile(const std::string& file, const FileInfo& info,
                                            FileObservation& observation) {
  const std::string name = path::Base(file);
  // Nothing changed since it was found incomplete: it is judged again when
  // it does.
  if (observation.incomplete) return false;

  if (auto filed = filed_but_left_.find(IdentityOf(info)); filed != filed_but_left_.end()) {
    // The very file an earlier ingestion stored, renamed while it was
    // filed: removing it completes that ingestion instead of repeating it.
    if (::unlink(file.c_str()) == 0) {
      (void)SyncDir(inbox_dir_);
      filed_but_left_.erase(filed);
      LogLine("[Structured Inbox]: " + name + " was filed already and is removed from the Inbox");
    }
    return false;
  }

  if (Status whole = convert::CheckImageComplete(file); !whole) {
    if (whole.error().Is(ErrorKind::kIncomplete)) {
      observation.incomplete = true;
      LogLine("[Structured Inbox]: " + name + " is not complete yet: " + whole.error().message());
    }
    return false;  // a read error is tried again at the next pass
  }
  return true;
}

void StructuredInboxWatcher::IngestStableFiles(const Context& ctx, const Time& now,
                                               const std::vector<std::string>& files,
                                               std::string_view session) {
  if (files.empty()) return;
  // Archiving, deriving and classifying run for several photos at once, on
  // the cores there are, so that one photo's classification request overlaps
  // the next one's copy. Filing into the session's study, indexing and what
  // is logged follow name order on this thread.
  std::vector<std::optional<PreparedIngestion>> prepared(files.size());
  std::mutex ready_mu;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  auto prepare = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      PreparedIngestion photo = pipeline_.PrepareStableFile(ctx, files[i]);
      std::lock_guard<std::mutex> lock(ready_mu);
      prepared[i] = std::move(photo);
      ready.notify_all();
    }
  };
  const size_t workers =
      std::min<size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::jthread> threads;
  if (workers > 1) {
    for (size_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(prepare);
      } catch (const std::system_error&) {
        break;  // fewer helpers; the rest is prepared by those there are
      }
    }
  }
  if (threads.empty()) prepare();

  for (size_t i = 0; i < files.size(); ++i) {
    PreparedIngestion photo;
    {
      std::unique_lock<std::mutex> lock(ready_mu);
      ready.wait(lock, [&] { return prepared[i].has_value(); });
      photo = std::move(*prepared[i]);
      prepared[i].reset();
    }
    RecordOutcome(now, files[i], pipeline_.FinishPrepared(ctx, std::move(photo), session));
  }
}

void StructuredInboxWatcher::RecordOutcome(const Time& now, const std::string& file,
                                           const IngestionResult& result) {
  const std::string name = path::Base(file);
  if (!result.Error.empty()) {
    // The observation stays, so an unchanged file is tried again later.
    Retry& retry = retry_[file];
    ++retry.failures;
    retry.after = now.Add(RetryDelayAfter(retry.failures));
    retry.reason = PatientReason(result.Error);
    LogLine("[Structured Inbox]: " + name + " failed: " + result.Error);
    return;
  }
  if (result.source_left) filed_but_left_[IdentityOf(result.Source)] = now;
  observed_.erase(file);
  retry_.erase(file);
  LogLine("[Structured Inbox]: " + name + " available");
}

PhotoIntakeReport StructuredInboxWatcher::ReportFor(const Time& now,
                                                    const std::set<std::string>& present) const {
  PhotoIntakeReport report;
  for (const std::string& file : present) {
    const auto observation = observed_.find(file);
    if (observation == observed_.end()) continue;  // filed in this pass
    ++report.waiting;
    const std::string name = path::Base(file);
    if (auto retry = retry_.find(file); retry != retry_.end()) {
      report.photos.push_back({name, retry->second.reason, retry->second.after});
    } else if (observation->second.incomplete &&
               now.Sub(observation->second.FirstSeen) >= kUnreadableAfter) {
      report.photos.push_back({name, std::string(kUnreadableReason), std::nullopt});
    }
  }
  return report;
}

PhotoIntakeReport StructuredInboxWatcher::Report() const {
  std::lock_guard<std::mutex> lock(report_mu_);
  return report_;
}

StructuredInboxWatcher::FileIdentity StructuredInboxWatcher::IdentityOf(const FileInfo& info) {
  return {info.device, info.inode, static_cast<int64_t>(info.size),
          static_cast<int64_t>(info.modified.tv_sec), static_cast<int64_t>(info.modified.tv_nsec)};
}

Result<Delivery> StructuredInboxWatcher::PendingForMessage(const Context& ctx,
                                                           std::string_view message) {
  store::ImageStore& store = pipeline_.store();
  struct Pending {
    std::string id;
    std::string storage_key;
  };
  std::vector<Pending> pending;
  {
    // The lease ends before enrichment, which uses the connection again.
    sql::Lease lease = store.db()->Acquire(ctx);
    Result<sql::Statement> rows = lease.Prepare(
        "SELECT i.id, d.storage_key FROM ingestions AS i "
        "JOIN image_derivatives AS d ON d.id = i.derivative_id "
        "WHERE i.current_state = 'AvailableForConsultation' AND i.acknowledged_at IS NULL "
        "ORDER BY i.available_at, i.rowid");
    if (!rows) return rows.error();
    CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) {
      pending.push_back({row.ColumnText(0), row.ColumnText(1)});
    }));
  }

  Delivery delivery;
  for (const Pending& image : pending) {
    Result<std::string> file = store.ResolveStorageKey(image.storage_key);
    if (!file) return file.error();
    // Nothing is delivered while one pending derivative is missing.
    if (Result<FileInfo> info = Stat(*file); !info) return info.error();
    delivery.IngestionIDs.push_back(image.id);
    delivery.ImagePaths.push_back(*file);
    delivery.Events.emplace_back(kVerifiedEvent);
    if (pipeline_.classifies()) {
      Result<classify::ClassificationProposal> proposal =
          pipeline_.enrichAvailable(ctx, image.id, message);
      if (!proposal) {
        delivery.Events.push_back("Clinical image metadata enrichment failed: " +
                                  proposal.error().message());
      } else if (!TrimSpace(proposal->Clarification).empty()) {
        delivery.Events.push_back("Pending image clarification: " + proposal->Clarification);
      }
    }
  }

  if (pipeline_.organiser() != nullptr && useDentalTimeline(message)) {
    Result<std::vector<longitudinal::ComparisonImage>> timeline =
        pipeline_.organiser()->ActiveDentalTimeline(ctx);
    if (!timeline) return timeline.error();
    for (const longitudinal::ComparisonImage& image : *timeline) {
      Result<std::string> file = store.ResolveStorageKey(image.StorageKey);
      if (!file) return file.error();
      if (std::find(delivery.ImagePaths.begin(), delivery.ImagePaths.end(), *file) ==
          delivery.ImagePaths.end()) {
        delivery.ImagePaths.push_back(*file);
      }
    }
    if (!timeline->empty()) delivery.Events.push_back(DentalTimelineEvent(timeline->size()));
  }
  return delivery;
}

Status StructuredInboxWatcher::Acknowledge(const Context& ctx,
                                           const std::vector<std::string>& ids) {
  if (ids.empty()) return OkStatus();
  const std::string at = store::IndexTimestamp(Now());
  Result<sql::Transaction> tx = pipeline_.store().db()->BeginImmediate(ctx);
  if (!tx) return tx.error();
  for (const std::string& id : ids) {
    Result<int64_t> changed = tx->Execute(
        "UPDATE ingestions SET acknowledged_at = ? WHERE id = ? "
        "AND current_state = 'AvailableForConsultation' AND acknowledged_at IS NULL",
        at, id);
    if (!changed) return changed.error();
    // Rolled back by the transaction's end: none of the call's IDs counts.
    if (*changed != 1) return Error("ingestion " + id + " could not be acknowledged");
  }
  return tx->Commit();
}

bool StructuredInboxWatcher::useDentalTimeline(std::string_view message) {
  const std::string text = ToLowerUnicode(TrimSpace(message));
  std::lock_guard<std::mutex> lock(mu_);
  if (longitudinal::ContainsAny(text, longitudinal::kDentalTerms)) {
    dentalTopic_ = true;
    return true;
  }
  if (dentalTopic_ && longitudinal::isDentalFollowUp(text)) return true;
  dentalTopic_ = false;
  return false;
}

Time PassTime(const Time& wall_now, const Time& last, std::chrono::nanoseconds interval,
              std::chrono::nanoseconds late) {
  // Ticks are one period apart on the steady clock; the system clock can
  // read a few nanoseconds less between them.
  constexpr std::chrono::milliseconds kClockSlack(1);
  const Time tick = wall_now.Add(-std::max(late, std::chrono::nanoseconds::zero()));
  const Time due = last.Add(interval);
  const std::chrono::nanoseconds short_by = due.Sub(tick);
  return short_by > std::chrono::nanoseconds::zero() && short_by < kClockSlack ? due : tick;
}

}  // namespace corvane::clinicalimage::ingest
