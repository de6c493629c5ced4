// Whole-process benchmarks of the real corvane binary: the driver that
// bench/process/run.sh (`make bench-process`) calls, with hyperfine timing
// the start-up. Each command prints "name value unit" lines.
//
//   prepare BINARY WORK [LINES]  a data root in WORK/root with 1,000
//                              Markdown records (5 MB) and LINES (10,000)
//                              day-file journal lines, imported by a first
//                              start
//   legacy-baseline WORK       the rows that first start imported, inserted
//                              by plain SQLite into a fresh journal database
//                              in one transaction (WAL, synchronous FULL)
//   start BINARY WORK          starts the binary on WORK/root and returns on
//                              its running line, leaving it running
//   stop WORK                  stops what start left running
//   idle-rss BINARY WORK       VmRSS a few seconds after start-up
//   burst-rss BINARY WORK N    VmRSS at rest, then after N chat turns sent
//                              at once have been answered and the process
//                              has been still a few seconds
//   sync-latency DIR ROUNDS    4 KiB append + fdatasync / fsync in DIR
//   chat BINARY WORK TURNS     chat turns against an instant provider: the
//                              turn's latency minus the provider's time, and
//                              the durable writes of one turn (strace)
//   stream BINARY WORK TURNS   streamed chat turns: the first visible piece
//                              beside the provider's first streamed byte
//   photos WORK COUNT          COUNT distinct 4 MB JPEGs in WORK/photos
//   ingest BINARY WORK         WORK/photos dropped into a running binary's
//                              inbox (fresh data root): time until every
//                              photo is available
//   keep FD BINARY WORK ROOT PROVIDER   (internal) the keeper of `start`
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clinicalimage/photo_files.h"
#include "core/file.h"
#include "core/path.h"
#include "e2e/http_client.h"
#include "journal/ledger/transaction_store.h"
#include "journal/legacy_corpus.h"
#include "journal/legacy_rows.h"
#include "process/corvane_launch.h"
#include "process/durable_write.h"
#include "process/first_piece.h"
#include "process/instant_provider.h"
#include "process/patient_records.h"
#include "process/plain_import.h"
#include "sql/database.h"
#include "support/raw_sqlite.h"

extern char** environ;

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kRecordFiles = 1000;
constexpr std::size_t kRecordBytes = 5000;  // 5 MB in all
constexpr int kJournalLines = 10000;        // unless prepare is given a count
constexpr std::size_t kPhotoBytes = 4'000'000;
constexpr int kWarmupTurns = 3;

// The extraction answer for every benchmark turn: a lab result, so the turn
// commits a journal transaction and projects a FHIR Observation.
constexpr const char* kLabExtraction =
    R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":true,\"operations\":[{\"category\":\"lab_results\",\"action\":\"add\",\"date_expression\":\"today\",\"resolved_date\":null,\"destination_date\":null,\"target_reference\":null,\"payload\":{\"test_name\":\"Glucose\",\"value\":5.4,\"unit\":\"mmol/l\",\"reference_range\":\"3.9-5.5\",\"flag\":null},\"confidence\":1}],\"summary\":\"Glucose 5.4\",\"ambiguities\":[]}"}}]})";
constexpr const char* kPhysicianReply =
    R"({"choices":[{"message":{"content":"Your glucose is normal."}}]})";
constexpr const char* kClassification =
    R"({"output":[{"content":[{"type":"output_text","text":"{\"assertions\":[{\"dimension\":\"body_site\",\"raw_wording\":\"\",\"normalized_value\":\"left forearm\",\"confidence\":0.9}]}"}]}]})";

std::string InstantAnswerFor(const std::string& target, const std::string& body) {
  if (target == "/v1/responses") return kClassification;
  if (body.find("\"journal_operation_extraction\"") != std::string::npos) return kLabExtraction;
  return kPhysicianReply;
}

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

Launch LaunchFor(const std::string& binary, const std::string& work, const std::string& root,
                 const std::string& provider = "") {
  return Launch{binary, work, root, provider};
}

double Ms(nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

nanoseconds Median(std::vector<nanoseconds> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Print(const std::string& name, double value, const std::string& unit) {
  std::printf("%-34s %12.3f %s\n", name.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

int Fail(const Error& error) {
  std::fprintf(stderr, "process_driver: %s\n", error.message().c_str());
  return 1;
}

bool FileMentions(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

// --- prepare -------------------------------------------------------------------

int Prepare(const std::string& binary, const std::string& work, int lines) {
  const std::string root = work + "/root";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (Status made = MkdirAll(root, 0700); !made) return Fail(made.error());
  // An empty root is initialised by the binary itself.
  Result<pid_t> first = StartDetached(SelfPath(), LaunchFor(binary, work, root));
  if (!first) return Fail(first.error());
  if (Status stopped = StopRunning(work); !stopped) return Fail(stopped.error());

  if (Status written =
          WritePatientRecords(root + "/PatientData/Records", kRecordFiles, kRecordBytes);
      !written) {
    return Fail(written.error());
  }
  LegacyCorpusShape shape;
  shape.entries = lines;
  shape.days = 365;
  shape.first_day = Time::Date(2025, 1, 1, 0, 0, 0, 0, Zone::Fixed(0));
  if (Status written = WriteLegacyCorpus(root + "/PatientData/Journals", shape); !written) {
    return Fail(written.error());
  }

  // The first start with the day files imports them once.
  const auto started = Clock::now();
  Result<pid_t> importing = StartDetached(SelfPath(), LaunchFor(binary, work, root));
  if (!importing) return Fail(importing.error());
  const nanoseconds took = Clock::now() - started;
  if (Status stopped = StopRunning(work); !stopped) return Fail(stopped.error());
  const std::string indexed =
      "[Journal]: Indexed " + std::to_string(lines) + " existing journal entries";
  if (!FileMentions(work + "/corvane.out", indexed)) {
    return Fail(
        Error("the first start did not import the day files; see " + work + "/corvane.out"));
  }
  Print("first_start_with_import", Ms(took), "ms");
  return 0;
}

// --- plain-SQLite baseline of the first import ------------------------------------

int LegacyBaseline(const std::string& work) {
  Result<PlainImport> plain =
      MeasurePlainImport(work + "/root/PatientData/Journals", work + "/baseline");
  if (!plain) return Fail(plain.error());
  Print("legacy_rows_plain_sqlite", Ms(plain->took), "ms");
  Print("legacy_rows_plain_sqlite_entries", plain->entries, "entries");
  return 0;
}

// --- idle memory ------------------------------------------------------------------

int IdleResident(const std::string& binary, const std::string& work) {
  constexpr int kStarts = 3;
  std::vector<int64_t> resident;
  for (int i = 0; i < kStarts; ++i) {
    Result<pid_t> pid = StartDetached(SelfPath(), LaunchFor(binary, work, work + "/root"));
    if (!pid) return Fail(pid.error());
    // Past the inbox watcher's first passes and the browser's delay.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    resident.push_back(ResidentKiBOf(*pid));
    if (Status stopped = StopRunning(work); !stopped) return Fail(stopped.error());
  }
  std::sort(resident.begin(), resident.end());
  Print("idle_rss", static_cast<double>(resident[kStarts / 2]) / 1024.0, "MiB");
  return 0;
}

// --- fsync latency ----------------------------------------------------------------

int SyncLatencyCommand(const std::string& folder, int rounds) {
  Result<SyncLatency> latency = MeasureSyncLatency(folder, rounds);
  if (!latency) return Fail(latency.error());
  Print("fdatasync_4k_append", Ms(latency->fdatasync), "ms");
  Print("fsync_4k_append", Ms(latency->fsync), "ms");
  return 0;
}

// Stops what StartDetached left running on `work`; a failure to stop
// outranks `code`.
int StopThen(const std::string& work, int code) {
  Status stopped = StopRunning(work);
  if (!stopped) return Fail(stopped.error());
  return code;
}

// The binary on `root`, its providers played by an instant provider of
// its own; stopped with StopThen (or StopRunning) on `work`.
struct Answered {
  std::unique_ptr<InstantProvider> provider;
  pid_t pid = 0;
};

Result<Answered> StartAnswered(const std::string& binary, const std::string& work,
                               const std::string& root, StreamedAnswer streamed = nullptr) {
  Result<std::unique_ptr<InstantProvider>> provider =
      InstantProvider::Start(InstantAnswerFor, std::move(streamed));
  if (!provider) return provider.error();
  Result<pid_t> pid = StartDetached(SelfPath(), LaunchFor(binary, work, root, (*provider)->url()));
  if (!pid) return pid.error();
  return Answered{std::move(*provider), *pid};
}

// --- chat turn --------------------------------------------------------------------

struct Turn {
  nanoseconds latency{0};
  ProviderTally provider;
  bool saved = false;
  std::string reply;  // status and body, for a turn that was not saved
};

Turn ChatTurn(InstantProvider& provider) {
  provider.TakeTally();
  const auto started = Clock::now();
  testing::RawResponse reply =
      testing::Request(8083, "POST", "/api/chat", "Content-Type: application/json\r\n",
                       R"({"message":"My glucose today was 5.4 mmol/l"})");
  Turn turn;
  turn.latency = Clock::now() - started;
  turn.provider = provider.TakeTally();
  turn.saved =
      reply.status == 200 && reply.body.find(R"("journal_status":"saved")") != std::string::npos;
  if (!turn.saved)
    turn.reply = std::to_string(reply.status) + " " + reply.body + " provider requests " +
                 std::to_string(turn.provider.requests);
  return turn;
}

// Every thread of pid is traced.
bool AllTraced(pid_t pid) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0 && std::stol(line.substr(10)) == 0) return false;
    }
  }
  return !ec;
}

struct SyncCalls {
  int fsync = 0;
  int fdatasync = 0;
};

// "calls" of the fsync and fdatasync rows of strace -c's table.
SyncCalls ParseStraceSummary(const std::string& file) {
  SyncCalls calls;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() < 5) continue;
    if (words.back() == "fsync") calls.fsync = std::stoi(words[3]);
    if (words.back() == "fdatasync") calls.fdatasync = std::stoi(words[3]);
  }
  return calls;
}

// One turn with strace attached to every thread of the binary: the durable
// writes that turn makes.
Result<SyncCalls> CountTurnSyncs(InstantProvider& provider, pid_t pid, const std::string& work) {
  const std::string out = work + "/strace-turn.txt";
  const std::string target = std::to_string(pid);
  std::vector<const char*> argv = {
      "strace", "-f",           "-c", "-e",        "trace=fsync,fdatasync",
      "-p",     target.c_str(), "-o", out.c_str(), nullptr};
  pid_t strace = 0;
  if (int err = ::posix_spawnp(&strace, "strace", nullptr, nullptr,
                               const_cast<char* const*>(argv.data()), environ);
      err != 0) {
    return PathError("spawn", "strace", err);
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!AllTraced(pid) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Turn turn = ChatTurn(provider);
  // Anything the turn leaves to finish after its answer is counted too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(strace, SIGINT);
  ::waitpid(strace, nullptr, 0);
  if (!turn.saved) return Error("the traced turn was not saved");
  return ParseStraceSummary(out);
}

int Chat(const std::string& binary, const std::string& work, int turns) {
  Result<Answered> running = StartAnswered(binary, work, work + "/root");
  if (!running) return Fail(running.error());
  InstantProvider& provider = *running->provider;

  auto finish = [&work](int code) { return StopThen(work, code); };
  for (int i = 0; i < kWarmupTurns; ++i) {
    Turn turn = ChatTurn(provider);
    if (!turn.saved) return finish(Fail(Error("a warm-up turn was not saved: " + turn.reply)));
  }
  Result<SyncCalls> syncs = CountTurnSyncs(provider, running->pid, work);
  if (!syncs) return finish(Fail(syncs.error()));

  std::vector<nanoseconds> latency, in_provider, overhead;
  int requests = 0;
  for (int i = 0; i < turns; ++i) {
    Turn turn = ChatTurn(provider);
    if (!turn.saved) return finish(Fail(Error("a timed turn was not saved")));
    latency.push_back(turn.latency);
    in_provider.push_back(turn.provider.busy);
    overhead.push_back(turn.latency - turn.provider.busy);
    requests = turn.provider.requests;
  }
  const int code = finish(0);
  if (code != 0) return code;
  Print("turn_latency_median", Ms(Median(latency)), "ms");
  Print("turn_in_provider_median", Ms(Median(in_provider)), "ms");
  Print("turn_provider_requests", requests, "requests");
  Print("turn_overhead_median", Ms(Median(overhead)), "ms");
  Print("turn_fsync_calls", syncs->fsync, "calls");
  Print("turn_fdatasync_calls", syncs->fdatasync, "calls");
  return 0;
}

// --- memory after a burst of turns ---------------------------------------------

// VmRSS at rest, then again a few seconds after `turns` chat turns sent at
// once have all been answered: what a burst leaves resident.
int BurstResident(const std::string& binary, const std::string& work, int turns) {
  Result<Answered> running = StartAnswered(binary, work, work + "/root");
  if (!running) return Fail(running.error());
  auto finish = [&work](int code) { return StopThen(work, code); };
  // Past the inbox watcher's first passes, the browser's delay and the
  // server's quiet time before it hands freed memory back.
  constexpr auto kSettle = std::chrono::seconds(5);
  std::this_thread::sleep_for(kSettle);
  const int64_t idle = ResidentKiBOf(running->pid);

  std::vector<int> saved(turns, 0);
  std::vector<std::thread> senders;
  senders.reserve(turns);
  for (int i = 0; i < turns; ++i) {
    senders.emplace_back([&saved, i] {
      testing::RawResponse reply =
          testing::Request(8083, "POST", "/api/chat", "Content-Type: application/json\r\n",
                           R"({"message":"My glucose today was 5.4 mmol/l"})");
      saved[i] = reply.status == 200 &&
                 reply.body.find(R"("journal_status":"saved")") != std::string::npos;
    });
  }
  for (std::thread& sender : senders) sender.join();
  const int64_t peak = ResidentKiBOf(running->pid);
  const auto unsaved = std::count(saved.begin(), saved.end(), 0);
  if (unsaved > 0) {
    return finish(Fail(Error(std::to_string(unsaved) + " of the concurrent turns not saved")));
  }
  std::this_thread::sleep_for(kSettle);
  const int64_t after = ResidentKiBOf(running->pid);
  const int code = finish(0);
  if (code != 0) return code;
  Print("rss_before_burst", static_cast<double>(idle) / 1024.0, "MiB");
  Print("rss_at_burst_end", static_cast<double>(peak) / 1024.0, "MiB");
  Print("rss_after_burst", static_cast<double>(after) / 1024.0, "MiB");
  Print("burst_turns", turns, "turns");
  return 0;
}

// --- streamed answer --------------------------------------------------------------

int Stream(const std::string& binary, const std::string& work, int turns) {
  Result<Answered> running = StartAnswered(binary, work, work + "/root", StreamedPhysicianAnswer);
  if (!running) return Fail(running.error());
  InstantProvider& provider = *running->provider;
  std::vector<nanoseconds> after_provider, after_request;
  for (int i = 0; i < kWarmupTurns + turns; ++i) {
    Result<FirstPiece> piece = StreamedTurn(provider);
    if (!piece) {
      (void)StopRunning(work);
      return Fail(piece.error());
    }
    if (i < kWarmupTurns) continue;
    after_provider.push_back(piece->after_provider);
    after_request.push_back(piece->after_request);
  }
  if (Status stopped = StopRunning(work); !stopped) return Fail(stopped.error());
  Print("stream_first_piece_median", Ms(Median(after_provider)), "ms");
  Print("stream_first_piece_max",
        Ms(*std::max_element(after_provider.begin(), after_provider.end())), "ms");
  Print("stream_request_to_first_piece", Ms(Median(after_request)), "ms");
  return 0;
}

// --- photos -----------------------------------------------------------------------

int Photos(const std::string& work, int count) {
  const std::string folder = work + "/photos";
  if (Status made = MkdirAll(folder, 0700); !made) return Fail(made.error());
  const std::string base = MakePhotoJPEG(2048, 1536, 90);
  for (int n = 0; n < count; ++n) {
    const std::string file = folder + "/photo-" + std::to_string(1000 + n) + ".jpg";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << SizedJPEGVariant(base, kPhotoBytes, n);
    if (!out.flush()) return Fail(Error("write " + file));
  }
  return 0;
}

// --- ingestion --------------------------------------------------------------------

int Ingest(const std::string& binary, const std::string& work) {
  const std::string root = work + "/ingest-root";
  const std::string photos = work + "/photos";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (Status made = MkdirAll(root, 0700); !made) return Fail(made.error());
  Result<std::vector<std::string>> names = ReadDirNames(photos);
  if (!names || names->empty()) return Fail(Error("no photos in " + photos));

  Result<Answered> running = StartAnswered(binary, work, root);
  if (!running) return Fail(running.error());
  auto finish = [&work](int code) { return StopThen(work, code); };

  // Hard links: dropped at once, and the originals stay for the baseline.
  const std::string inbox = root + "/Inbox";
  const auto dropped = Clock::now();
  for (const std::string& name : *names) {
    if (::link((photos + "/" + name).c_str(), (inbox + "/" + name).c_str()) != 0) {
      return finish(Fail(PathError("link", inbox + "/" + name, errno)));
    }
  }
  // Each inbox file goes once its photo is indexed and available.
  const auto until = dropped + std::chrono::minutes(20);
  for (;;) {
    Result<std::vector<std::string>> left = ReadDirNames(inbox);
    if (left && left->empty()) break;
    if (Clock::now() > until) return finish(Fail(Error("photos still in the inbox after 20 min")));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const nanoseconds took = Clock::now() - dropped;
  if (int code = finish(0); code != 0) return code;

  Result<std::unique_ptr<sql::Database>> db =
      sql::Database::Open(root + "/PatientData/System/ClinicalImages.sqlite");
  if (!db) return Fail(db.error());
  sql::Lease lease = (*db)->Acquire();
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT count(*), (julianday(max(available_at)) - julianday(min(detected_at))) * 86400000 "
      "FROM ingestions WHERE current_state = 'AvailableForConsultation'");
  if (!row) return Fail(row.error());
  if (row->ColumnInt64(0) != static_cast<int64_t>(names->size())) {
    return Fail(Error("only " + std::to_string(row->ColumnInt64(0)) + " of " +
                      std::to_string(names->size()) + " photos became available"));
  }
  Print("ingest_photos", static_cast<double>(names->size()), "photos");
  Print("ingest_drop_to_all_available", Ms(took), "ms");
  Print("ingest_first_detected_to_last_available", row->ColumnDouble(1), "ms");

  // Where one photo's time goes, from the times of its state changes: the
  // store (original and JPEG derivative, each copied, hashed and synced) and
  // the classification request (the photo in Base64 to the provider).
  Result<sql::Statement> steps = lease.Prepare(
      "WITH step AS (SELECT to_state, (julianday(recorded_at) - julianday(lag(recorded_at) "
      "OVER (PARTITION BY ingestion_id ORDER BY id))) * 86400000 AS ms FROM ingestion_events) "
      "SELECT coalesce(sum(CASE WHEN to_state IN ('OriginalArchived', 'DerivativeCreated') "
      "THEN ms END), 0), coalesce(sum(CASE WHEN to_state = 'MetadataProposed' THEN ms END), 0), "
      "coalesce(sum(ms), 0) FROM step");
  if (!steps) return Fail(steps.error());
  Result<bool> stepped = steps->Step();
  if (!stepped || !*stepped) return Fail(stepped ? Error("no ingestion events") : stepped.error());
  const double photos_done = static_cast<double>(names->size());
  Print("ingest_per_photo_store", steps->ColumnDouble(0) / photos_done, "ms");
  Print("ingest_per_photo_classification", steps->ColumnDouble(1) / photos_done, "ms");
  Print("ingest_per_photo_detected_to_available", steps->ColumnDouble(2) / photos_done, "ms");
  return 0;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: process_driver prepare|start|idle-rss|burst-rss|chat|stream|ingest BINARY WORK [N]\n"
      "       process_driver prepare BINARY WORK LINES | legacy-baseline WORK\n"
      "       process_driver stop WORK | photos WORK COUNT | sync-latency DIR ROUNDS\n");
  return 2;
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  const size_t n = args.size();
  if (command == "keep" && n == 6) {
    Launch launch{args[2], args[3], args[4], args[5] == "-" ? "" : args[5]};
    return KeepRunning(std::stoi(args[1]), launch);
  }
  if (command == "prepare" && (n == 3 || n == 4)) {
    return Prepare(args[1], args[2], n == 4 ? std::stoi(args[3]) : kJournalLines);
  }
  if (command == "legacy-baseline" && n == 2) return LegacyBaseline(args[1]);
  if (command == "start" && n == 3) {
    Result<pid_t> pid = StartDetached(SelfPath(), LaunchFor(args[1], args[2], args[2] + "/root"));
    return pid ? 0 : Fail(pid.error());
  }
  if (command == "stop" && n == 2) {
    Status stopped = StopRunning(args[1]);
    return stopped ? 0 : Fail(stopped.error());
  }
  if (command == "idle-rss" && n == 3) return IdleResident(args[1], args[2]);
  if (command == "sync-latency" && n == 3) return SyncLatencyCommand(args[1], std::stoi(args[2]));
  if (command == "chat" && n == 4) return Chat(args[1], args[2], std::stoi(args[3]));
  if (command == "burst-rss" && n == 4) return BurstResident(args[1], args[2], std::stoi(args[3]));
  if (command == "stream" && n == 4) return Stream(args[1], args[2], std::stoi(args[3]));
  if (command == "photos" && n == 3) return Photos(args[1], std::stoi(args[2]));
  if (command == "ingest" && n == 3) return Ingest(args[1], args[2]);
  return Usage();
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  return corvane::bench::Main(std::vector<std::string>(argv + 1, argv + argc));
}
