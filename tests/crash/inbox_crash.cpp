// Photos dropped into the inbox while the binary is killed with SIGKILL at
// random moments and started again; afterwards every photo is either still
// in the inbox or available with a verified original, every stored file
// matches its hash, no ingestion is left open and staging is empty.

#include "crash/inbox_crash.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clinicalimage/convert/image_fixtures.h"
#include "core/file.h"
#include "crash/driver_support.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClassification =
    R"({"output":[{"content":[{"type":"output_text","text":"{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"\",\"normalized_value\":\"left forearm\",\"confidence\":0.9}]}"}]}]})";

// A small JPEG whose colour (and so content) is its own.
std::string Photo(int i) {
  const unsigned char rgb[3] = {static_cast<unsigned char>(40 + 2 * (i % 100)),
                                static_cast<unsigned char>((i * 53) % 256),
                                static_cast<unsigned char>(255 - 2 * (i % 100))};
  return MakeJPEG(16 + i % 7, 16 + i / 100, rgb);
}

std::string PhotoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "photo-%03d.jpg", i);
  return name;
}

// Written elsewhere and renamed in, as a file manager would.
bool Drop(const TempDir& tmp, int i) {
  const std::string outside = tmp.Sub("outside/" + PhotoName(i));
  if (!WriteFileAtomic(outside, Photo(i), 0600)) return false;
  std::error_code err;
  fs::rename(outside, tmp.Sub("data/Inbox/" + PhotoName(i)), err);
  return !err;
}

size_t InboxCount(const TempDir& tmp) {
  std::error_code err;
  size_t n = 0;
  for (auto it = fs::directory_iterator(tmp.Sub("data/Inbox"), err); !err && it != fs::end(it);
       it.increment(err)) {
    ++n;
  }
  return n;
}

}  // namespace

int RunInboxCrash(int photos, unsigned seed) {
  std::printf("== inbox crash: %d photos, SIGKILL at random moments (seed %u)\n", photos, seed);
  const auto started = std::chrono::steady_clock::now();
  std::mt19937 rng(seed);
  std::mutex fake_mu;
  std::mt19937 fake_rng(seed + 1);
  auto fake = fakes::FakeServer::Start([&](const fakes::FakeRequest&) {
    std::lock_guard<std::mutex> lock(fake_mu);
    fakes::FakeResponse res;
    res.headers = {{"Content-Type", "application/json"}};
    res.body = kClassification;
    res.delay = RandomMillis(fake_rng, 0, 800);
    return res;
  });
  if (!fake) {
    std::printf("fake provider: %s\n", fake.error().message().c_str());
    return 1;
  }
  TempDir tmp;
  fs::create_directories(tmp.Sub("outside"));
  const std::string system = tmp.Sub("data/PatientData/System/");
  const std::string images_db = system + "ClinicalImages.sqlite";
  const std::string store = tmp.Sub("data/PatientData/Images/ImageStore");
  const std::vector<std::string> env =
      DriverEnvironment(tmp.Sub("data"), tmp.Sub("home"), (*fake)->url());

  Checks checks;
  std::map<std::string, int> photo_of_hash;
  for (int i = 0; i <= photos; ++i) photo_of_hash[Sha256Hex(Photo(i))] = i;
  checks.Expect(photo_of_hash.size() == static_cast<size_t>(photos) + 1,
                "the generated photos are distinct");

  // The data root must be initialised before anything is dropped into it.
  std::unique_ptr<Process> corvane = StartCorvane(tmp, (*fake)->url());
  if (corvane == nullptr) {
    checks.Expect(false, "the first start serves");
    return checks.failures();
  }
  std::atomic<int> dropped{0};
  std::atomic<bool> drop_failed{false};
  std::thread feeder([&, feed_rng = std::mt19937(seed + 2)]() mutable {
    for (int i = 0; i < photos; ++i) {
      std::this_thread::sleep_for(RandomMillis(feed_rng, 50, 1500));
      if (!Drop(tmp, i)) drop_failed = true;
      ++dropped;
    }
  });

  int restarts = 0, startup_kills = 0, start_failures = 0, died_alone = 0, after_feed = 0;
  std::vector<std::string> log;
  while (after_feed < 4) {
    if (dropped == photos) ++after_feed;
    DrainFor(*corvane, RandomMillis(rng, 300, 9000), &log);
    if (corvane->Wait(std::chrono::milliseconds(0))) ++died_alone;
    corvane.reset();  // SIGKILL, wherever the pipeline is
    ++restarts;
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
      Process starting(env);
      DrainFor(starting, RandomMillis(rng, 0, 600));
      ++startup_kills;
    }
    while ((corvane = StartCorvane(tmp, (*fake)->url())) == nullptr) {
      if (++start_failures > 3) break;
    }
    if (corvane == nullptr) break;
  }
  feeder.join();
  checks.Expect(!drop_failed, "every photo was dropped into the inbox");
  checks.Expect(start_failures == 0, "start-up never failed",
                std::to_string(start_failures) + " failed starts");
  checks.Expect(died_alone == 0, "the binary never ended on its own between kills",
                std::to_string(died_alone));
  if (corvane == nullptr) return checks.failures();

  // The quiet period: until the inbox is empty, or unchanged for longer
  // than the watcher's one-minute retry.
  const auto quiet_started = std::chrono::steady_clock::now();
  size_t last_count = InboxCount(tmp);
  auto last_change = quiet_started;
  while (last_count > 0 &&
         std::chrono::steady_clock::now() - last_change < std::chrono::seconds(75) &&
         std::chrono::steady_clock::now() - quiet_started < std::chrono::seconds(300)) {
    DrainFor(*corvane, std::chrono::seconds(1), &log);
    const size_t count = InboxCount(tmp);
    if (count != last_count) last_change = std::chrono::steady_clock::now();
    last_count = count;
  }
  const auto quiet_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - quiet_started)
                                 .count();

  // Whatever the kills left in staging, a later import still works.
  const bool extra_dropped = Drop(tmp, photos);
  const auto extra_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(tmp.Sub("data/Inbox/" + PhotoName(photos))) &&
         std::chrono::steady_clock::now() < extra_until) {
    DrainFor(*corvane, std::chrono::milliseconds(500), &log);
  }
  checks.Expect(Stop(*corvane) == 0, "the last run exits cleanly");

  // Where each photo ended up.
  std::map<std::string, std::string> available;  // hash -> storage key
  std::map<std::string, int> available_runs;
  for (const std::string& row : QueryRows(
           images_db,
           "SELECT o.content_sha256, o.storage_key FROM ingestions i JOIN image_objects o "
           "ON o.id = i.image_object_id WHERE i.current_state = 'AvailableForConsultation'")) {
    const size_t bar = row.find('|');
    available[row.substr(0, bar)] = row.substr(bar + 1);
    ++available_runs[row.substr(0, bar)];
  }
  int in_inbox = 0, verified_available = 0, both = 0, twice = 0;
  std::vector<std::string> lost;
  for (int i = 0; i <= photos; ++i) {
    const std::string hash = Sha256Hex(Photo(i));
    const bool waiting = FileSha256(tmp.Sub("data/Inbox/" + PhotoName(i))) == hash;
    const auto stored = available.find(hash);
    const bool done = stored != available.end() && FileSha256(store + "/" + stored->second) == hash;
    in_inbox += waiting;
    verified_available += done;
    both += waiting && done;
    twice += available_runs[hash] > 1;
    if (!waiting && !done) lost.push_back(PhotoName(i));
  }
  std::string lost_names;
  for (const std::string& name : lost) lost_names += name + " ";
  std::printf(
      "  photos %d (+1 after the quiet period), starts %d (killed while starting %d), "
      "quiet period %lld s\n",
      photos, restarts + 1, startup_kills, static_cast<long long>(quiet_seconds));
  std::printf(
      "  available with a verified original %d, still in the inbox %d, both %d, "
      "available from more than one ingestion %d\n",
      verified_available, in_inbox, both, twice);
  for (const std::string& row : QueryRows(images_db,
                                          "SELECT current_state || ' ' || count(*) FROM ingestions "
                                          "GROUP BY current_state ORDER BY current_state")) {
    std::printf("  ingestions %s\n", row.c_str());
  }
  checks.Expect(lost.empty(),
                "every photo is in the inbox or available with an original that verifies",
                lost.empty() ? "" : "lost: " + lost_names);
  checks.Expect(twice == 0 && both == 0,
                "no photo is filed twice, nor left in the inbox once available",
                std::to_string(twice) + " filed twice, " + std::to_string(both) + " left");
  checks.Expect(extra_dropped && available.contains(Sha256Hex(Photo(photos))),
                "a photo dropped after the kills is imported despite what staging holds");

  // Every stored file matches the hash it is named by, and every indexed
  // object and derivative has its file.
  int files = 0;
  std::vector<std::string> bad_files;
  std::error_code err;
  for (auto it = fs::recursive_directory_iterator(store, err);
       !err && it != fs::recursive_directory_iterator(); it.increment(err)) {
    const fs::path& p = it->path();
    if (it->is_directory() || p.string().find("/.staging/") != std::string::npos) continue;
    ++files;
    if (FileSha256(p.string()) != p.stem().string()) bad_files.push_back(p.string());
  }
  checks.Expect(bad_files.empty(),
                "every stored file verifies against its hash (" + std::to_string(files) + " files)",
                bad_files.empty() ? "" : bad_files.front());
  int rows = 0, missing = 0;
  for (const char* table : {"image_objects", "image_derivatives"}) {
    for (const std::string& row :
         QueryRows(images_db, std::string("SELECT content_sha256, storage_key FROM ") + table)) {
      const size_t bar = row.find('|');
      ++rows;
      missing += FileSha256(store + "/" + row.substr(bar + 1)) != row.substr(0, bar);
    }
  }
  checks.Expect(missing == 0,
                "every indexed original and derivative has a verifying file (" +
                    std::to_string(rows) + " rows)",
                std::to_string(missing) + " missing or wrong");

  // What the kills left in staging.
  int staged = 0;
  uintmax_t staged_bytes = 0;
  for (auto it = fs::directory_iterator(store + "/.staging", err); !err && it != fs::end(it);
       it.increment(err)) {
    ++staged;
    staged_bytes += it->file_size(err);
  }
  checks.Expect(staged == 0, "staging is empty: each start clears what a kill left there",
                std::to_string(staged) + " file(s), " + std::to_string(staged_bytes) + " bytes");
  const std::string open_rows =
      QueryRows(images_db,
                "SELECT count(*) FROM ingestions "
                "WHERE current_state NOT IN ('AvailableForConsultation', 'Failed')")
          .front();
  checks.Expect(open_rows == "0", "no ingestion is left open", open_rows + " open");

  ExpectDatabasesIntact(checks, system);
  int failures_logged = 0;
  for (const std::string& line : log)
    failures_logged += line.find(" failed: ") != std::string::npos;
  std::printf("  watcher failures logged: %d\n", failures_logged);
  return Finish("inbox crash", started, checks);
}

}  // namespace corvane::testing
