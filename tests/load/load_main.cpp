// make load-test: the real binary under bounded loopback load. wrk drives
// 50 connections at /api/status and at the page for 10 s each, then 20 chat
// turns arrive at once against an instant fake provider; the whole round
// runs twice. Checks: no error responses, no lost journal commit, resident
// memory back near its idle level.
//
//   load_test [--seconds N]

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash/driver_support.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

// Passed to wrk as its -c connection count.
constexpr int kConnections = 50;
// Turns sent at once in each round; the final check expects twice this many receipts over the two
// rounds.
constexpr int kChatTurns = 20;

// Answers at once: one lunch with the item the patient named, and a
// physician who repeats the receipt it was told about.
fakes::FakeResponse Answer(const fakes::FakeRequest& req) {
  fakes::FakeResponse res;
  res.headers = {{"Content-Type", "application/json"}};
  res.body = LunchTurnAnswer(req.body, "loaditem");
  return res;
}

// Reads the VmRSS line of /proc/<pid>/status. For "VmRSS:   51234 kB" it returns 51234, because
// atol skips the spaces and stops at the unit. It returns -1 if the file or the line is missing.
long VmRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct WrkRun {
  std::string output;
  int errors = -1;  // non-2xx/3xx responses plus socket errors
};

// Sums the numbers on a line such as "Socket errors: connect 0, read 2, ...".
int SumNumbers(const std::string& line) {
  int sum = 0;
  // Each run of digits is read as one number, so "connect 0, read 2, write 0, timeout 3" sums to
  // 5.
  for (size_t i = 0; i < line.size();) {
    if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      size_t used = 0;
      sum += std::stoi(line.substr(i), &used);
      i += used;
    } else {
      ++i;
    }
  }
  return sum;
}

// Runs wrk with two threads against the loopback port and captures stdout and stderr together.
// errors stays -1 when the pipe cannot open, wrk exits non-zero or it prints no Requests/sec line,
// so the caller's zero check fails.
WrkRun RunWrk(const std::string& target, int seconds) {
  const std::string command =
      "wrk -t2 -c" + std::to_string(kConnections) + " -d" + std::to_string(seconds) +
      "s --latency http://127.0.0.1:" + std::to_string(kCorvanePort) + target + " 2>&1";
  WrkRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  if (::pclose(pipe) != 0 || run.output.find("Requests/sec:") == std::string::npos) return run;
  run.errors = 0;
  size_t at = 0;
  // Either label may be absent from wrk's output, and then it adds nothing.
  for (const char* label : {"Non-2xx or 3xx responses:", "Socket errors:"}) {
    if ((at = run.output.find(label)) != std::string::npos) {
      // The slice ends at the label's line feed; if there is none, npos minus at still takes the
      // rest of the output.
      run.errors += SumNumbers(run.output.substr(at, run.output.find('\n', at) - at));
    }
  }
  return run;
}

struct ChatRound {
  int saved = 0;
  std::vector<std::string> receipts;
  std::vector<std::string> other;
};

// Sends kChatTurns POSTs at once, one thread each, and sorts the replies into saved turns with
// their receipt text and everything else.
ChatRound ConcurrentTurns(int round) {
  ChatRound result;
  std::mutex mu;
  std::vector<std::thread> turns;
  for (int i = 0; i < kChatTurns; ++i) {
    turns.emplace_back([&, i] {
      char message[96];
      // Each message carries the round and turn, e.g. "loaditem1_07", so every turn names a
      // distinct item.
      std::snprintf(message, sizeof message, R"({"message":"I had loaditem%d_%02d for lunch"})",
                    round, i);
      RawResponse reply =
          Request(kCorvanePort, "POST", "/api/chat", "Content-Type: application/json\r\n", message);
      // The lock covers result, which all turn threads share; the request itself runs unlocked so
      // the turns overlap.
      std::lock_guard<std::mutex> lock(mu);
      if (reply.status == 200 &&
          reply.body.find(R"("journal_status":"saved")") != std::string::npos) {
        ++result.saved;
        // Keeps what Between returns after the "response":"ack prefix, up to the next quote, as
        // the turn's receipt.
        result.receipts.push_back(Between(reply.body, R"("response":"ack )", '"'));
      } else {
        result.other.push_back(std::to_string(reply.status) + " " + reply.body);
      }
    });
  }
  for (std::thread& t : turns) t.join();
  return result;
}

// Runs fn on its own thread while the binary's output is drained.
template <typename Fn>
void WhileDraining(Process& corvane, Fn fn) {
  // Atomic because the worker writes it while this thread polls it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  while (!done) DrainFor(corvane, std::chrono::milliseconds(200));
  worker.join();
}

}  // namespace

int RunLoad(int seconds) {
  Checks checks;
  auto fake = fakes::FakeServer::Start(Answer);
  if (!fake) {
    std::printf("fake provider: %s\n", fake.error().message().c_str());
    return 1;
  }
  TempDir tmp;
  std::unique_ptr<Process> corvane = StartCorvane(tmp, (*fake)->url());
  if (corvane == nullptr) {
    std::printf("the binary did not start\n");
    return 1;
  }
  // Idle once the page and the status have been served once.
  Request(kCorvanePort, "GET", "/");
  Request(kCorvanePort, "GET", "/api/status");
  DrainFor(*corvane, std::chrono::seconds(2));
  // The baseline is taken after a 2 s drain that follows the two warm-up requests.
  const long idle = VmRssKiB(corvane->pid());
  std::vector<long> after;
  std::set<std::string> confirmed;
  int saved = 0;
  // Two identical rounds, so the memory check can compare round 2 against round 1; after always
  // ends with two samples.
  for (int round = 1; round <= 2; ++round) {
    std::printf("== round %d\n", round);
    for (const char* target : {"/api/status", "/"}) {
      WrkRun run;
      // run is captured by reference and read only after WhileDraining has joined the worker.
      WhileDraining(*corvane, [&] { run = RunWrk(target, seconds); });
      std::printf("-- wrk %s\n%s", target, run.output.c_str());
      checks.Expect(run.errors == 0,
                    std::string("no error responses or socket errors on ") + target,
                    std::to_string(run.errors));
    }
    ChatRound chat;
    const auto chat_started = std::chrono::steady_clock::now();
    WhileDraining(*corvane, [&] { chat = ConcurrentTurns(round); });
    const auto chat_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - chat_started)
                             .count();
    std::printf("-- %d concurrent chat turns: %d saved in %lld ms\n", kChatTurns, chat.saved,
                static_cast<long long>(chat_ms));
    checks.Expect(chat.other.empty(), "every concurrent chat turn was saved",
                  chat.other.empty() ? "" : chat.other.front());
    saved += chat.saved;
    confirmed.insert(chat.receipts.begin(), chat.receipts.end());
    // A 3 s drain lets the binary settle before memory is sampled.
    DrainFor(*corvane, std::chrono::seconds(3));
    after.push_back(VmRssKiB(corvane->pid()));
  }
  std::printf("== resident memory: idle %ld KiB, after round 1 %ld KiB, after round 2 %ld KiB\n",
              idle, after[0], after[1]);
  // The first round may leave allocator arenas and cached thread stacks
  // behind; a second identical round must not add to them.
  checks.Expect(after[1] - after[0] < 8 * 1024,
                "the second round leaves resident memory where the first left it",
                std::to_string(after[1] - after[0]) + " KiB more");
  // Limits are in KiB: 8 * 1024 above allows 8 MiB of growth between rounds, and 64 * 1024 here
  // allows 64 MiB above idle.
  checks.Expect(after[1] - idle < 64 * 1024, "resident memory stays near its idle level",
                std::to_string(after[1] - idle) + " KiB above idle");
  // The binary is stopped before its database is read.
  checks.Expect(Stop(*corvane) == 0, "the binary exits cleanly after the load");

  const std::string journal_db = tmp.Sub("data/PatientData/System/Journals.sqlite");
  // Counts confirmed receipts absent from the table: each table row found in confirmed subtracts
  // one, then confirmed.size() is added, so 40 confirmed with 39 found gives 1.
  int missing = 0;
  for (const std::string& receipt : QueryRows(journal_db, "SELECT id FROM journal_receipts")) {
    missing -= confirmed.contains(receipt);
  }
  missing += static_cast<int>(confirmed.size());
  const std::string receipts = QueryValue(journal_db, "SELECT count(*) FROM journal_receipts");
  // saved counts every success while confirmed is a set, so a repeated receipt leaves
  // confirmed.size() short of 40 even when saved is 40.
  checks.Expect(saved == 2 * kChatTurns && confirmed.size() == 2u * kChatTurns && missing == 0 &&
                    receipts == std::to_string(2 * kChatTurns),
                "no lost commit: every concurrent turn's receipt is in the journal",
                receipts + " receipts, " + std::to_string(missing) + " confirmed but missing");
  checks.Expect(IntegrityReport(journal_db) == "ok", "the journal passes integrity_check");
  std::printf("load test: %s (%d failed checks)\n", checks.failures() == 0 ? "PASSED" : "FAILED",
              checks.failures());
  return checks.failures() == 0 ? 0 : 1;
}

}  // namespace corvane::testing

int main(int argc, char** argv) {
  int seconds = 10;
  // Only the exact form "--seconds N" is read; any other arguments keep 10 s, and a non-numeric N
  // gives 0 through atoi.
  if (argc == 3 && std::string(argv[1]) == "--seconds") seconds = std::atoi(argv[2]);
  return corvane::testing::RunLoad(seconds);
}
