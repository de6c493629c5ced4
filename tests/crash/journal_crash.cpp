// Chat turns that commit journal transactions while the binary is killed
// with SIGKILL at random moments and started again; then every receipt a
// reply confirmed must be in the ledger, and no transaction half-written.

#include "crash/journal_crash.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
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

constexpr const char kItemPrefix[] = "crashitem";

// One lunch with the item named in the patient's message; the physician
// answers with the receipt it was told about, so each reply names its own.
fakes::FakeResponse Answer(const fakes::FakeRequest& req, std::mt19937& rng) {
  fakes::FakeResponse res;
  res.headers = {{"Content-Type", "application/json"}};
  res.delay = RandomMillis(rng, 0, 150);
  res.body = LunchTurnAnswer(req.body, kItemPrefix);
  return res;
}

// The copies follow a reply and a kill may come between: after the last
// start and a clean stop, no committed transaction still owes its day-file
// lines or its FHIR versions, and every receipt's line is in its day file.
void ExpectCopiesComplete(Checks& checks, const std::string& patient_data,
                          const std::set<std::string>& receipts) {
  const std::string journal_db = patient_data + "System/Journals.sqlite";
  checks.Expect(QueryValue(journal_db,
                           "SELECT count(*) FROM journal_projections "
                           "WHERE day_lines = 'missing' OR fhir = 'missing'") == "0",
                "no copy of a committed transaction is still owed");

  std::string lines;
  for (const auto& file :
       std::filesystem::recursive_directory_iterator(patient_data + "Journals")) {
    if (file.path().extension() == ".jsonl") lines += ReadTextFile(file.path().string());
  }
  // Each turn commits one lunch: one line per receipt, never a second one
  // from copies made again after a kill.
  std::size_t not_once = 0;
  for (const std::string& receipt : receipts) {
    const std::string key = R"("receipt_id":")" + receipt + '"';
    int count = 0;
    for (std::size_t at = lines.find(key); at != std::string::npos; at = lines.find(key, at + 1)) {
      ++count;
    }
    not_once += count != 1;
  }
  checks.Expect(
      not_once == 0, "every receipt has its one day-file line",
      std::to_string(not_once) + " of " + std::to_string(receipts.size()) + " missing or repeated");
}

struct TurnLog {
  std::mutex mu;
  int sent = 0;
  int saved = 0;
  int unanswered = 0;                  // the connection ended before the whole reply
  std::vector<std::string> confirmed;  // receipts named by saved replies
  std::vector<std::string> other;      // replies that were neither
};

// A kill between a reply's head and its body leaves a head whose body never
// came: that turn was cut off, not answered.
bool CutShort(const RawResponse& reply) {
  auto length = reply.headers.find("content-length");
  return length != reply.headers.end() && reply.body.size() < std::stoull(length->second);
}

// Sends turns one after another until `stop` or the total is reached.
void SendTurns(int total, const std::atomic<bool>& stop, TurnLog& log) {
  for (;;) {
    int n;
    {
      std::lock_guard<std::mutex> lock(log.mu);
      if (stop || log.sent >= total) return;
      n = log.sent++;
    }
    char message[96];
    std::snprintf(message, sizeof message, R"({"message":"I had %s%04d for lunch today"})",
                  kItemPrefix, n);
    RawResponse reply =
        Request(kCorvanePort, "POST", "/api/chat", "Content-Type: application/json\r\n", message);
    std::lock_guard<std::mutex> lock(log.mu);
    if (reply.status == 0 || CutShort(reply)) {
      ++log.unanswered;
    } else if (reply.status == 200 &&
               reply.body.find(R"("journal_status":"saved")") != std::string::npos) {
      ++log.saved;
      log.confirmed.push_back(Between(reply.body, R"("response":"ack )", '"'));
    } else {
      log.other.push_back(std::to_string(reply.status) + " " + reply.body);
    }
  }
}

// Ledger states a kill must never leave behind, as (what, query counting
// offending rows).
struct LedgerRule {
  const char* what;
  const char* query;
};

constexpr LedgerRule kLedgerRules[] = {
    {"every committed transaction has its receipt",
     "SELECT count(*) FROM journal_transactions t WHERE t.state = 'committed' AND NOT EXISTS "
     "(SELECT 1 FROM journal_receipts r WHERE r.transaction_id = t.id AND r.id = t.receipt_id)"},
    {"every receipt belongs to a committed transaction",
     "SELECT count(*) FROM journal_receipts r LEFT JOIN journal_transactions t "
     "ON t.id = r.transaction_id WHERE t.state IS NOT 'committed'"},
    {"every receipt names as many entries and operations as it counts",
     "SELECT count(*) FROM journal_receipts r WHERE r.operation_count != "
     "(SELECT count(*) FROM journal_receipt_entries e WHERE e.receipt_id = r.id) OR "
     "r.operation_count != (SELECT count(*) FROM journal_operations o "
     "WHERE o.transaction_id = r.transaction_id)"},
    {"every receipt entry exists",
     "SELECT count(*) FROM journal_receipt_entries re LEFT JOIN journal_entries e "
     "ON e.id = re.entry_id WHERE e.id IS NULL"},
    {"every committed transaction has its committed event",
     "SELECT count(*) FROM journal_transactions t WHERE t.state = 'committed' AND NOT EXISTS "
     "(SELECT 1 FROM journal_events v WHERE v.transaction_id = t.id AND "
     "v.event_type IN ('committed', 'legacy_imported'))"},
    {"every entry comes from an operation of a committed transaction",
     "SELECT count(*) FROM journal_entries e LEFT JOIN journal_operations o "
     "ON o.id = e.operation_id LEFT JOIN journal_transactions t ON t.id = o.transaction_id "
     "WHERE t.state IS NOT 'committed'"},
    {"no operation rows outside a committed transaction",
     "SELECT count(*) FROM journal_operations o JOIN journal_transactions t "
     "ON t.id = o.transaction_id WHERE t.state != 'committed'"},
    {"no draft row without a pending transaction",
     "SELECT count(*) FROM journal_drafts d LEFT JOIN journal_transactions t "
     "ON t.id = d.transaction_id WHERE t.state IS NULL OR "
     "t.state NOT IN ('pending', 'needs_clarification')"},
    {"no pending transaction without its draft",
     "SELECT count(*) FROM journal_transactions t WHERE t.state IN "
     "('pending', 'needs_clarification') AND NOT EXISTS "
     "(SELECT 1 FROM journal_drafts d WHERE d.transaction_id = t.id)"},
    {"no item committed twice",
     "SELECT count(*) FROM (SELECT json_extract(payload_json, '$.items[0].name') AS item "
     "FROM journal_entries GROUP BY item HAVING count(*) > 1)"},
};

constexpr const char kLedgerExists[] =
    "SELECT count(*) FROM sqlite_master WHERE name = 'journal_receipts'";

// The rules' offending rows, "" when there are none.
std::string LedgerFaults(const std::string& db) {
  std::string faults;
  for (const LedgerRule& rule : kLedgerRules) {
    const std::string count = QueryValue(db, rule.query);
    if (count != "0") faults += std::string(rule.what) + " (" + count + "); ";
  }
  return faults;
}

}  // namespace

int RunJournalCrash(int turns, unsigned seed) {
  std::printf("== journal crash: %d chat turns, SIGKILL at random moments (seed %u)\n", turns,
              seed);
  const auto started = std::chrono::steady_clock::now();
  std::mt19937 rng(seed);
  std::mutex fake_mu;
  std::mt19937 fake_rng(seed + 1);
  auto fake = fakes::FakeServer::Start([&](const fakes::FakeRequest& req) {
    std::lock_guard<std::mutex> lock(fake_mu);
    return Answer(req, fake_rng);
  });
  if (!fake) {
    std::printf("fake provider: %s\n", fake.error().message().c_str());
    return 1;
  }
  TempDir tmp;
  const std::string journal_db = tmp.Sub("data/PatientData/System/Journals.sqlite");
  const std::vector<std::string> env =
      DriverEnvironment(tmp.Sub("data"), tmp.Sub("home"), (*fake)->url());

  Checks checks;
  TurnLog log;
  int restarts = 0, startup_kills = 0, start_failures = 0, died_alone = 0;
  std::set<std::string> after_kill_faults;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(log.mu);
      if (log.sent >= turns) break;
    }
    ++restarts;
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
      // Killed while it starts: before, during or after it opens the stores.
      Process starting(env);
      DrainFor(starting, RandomMillis(rng, 0, 600));
      ++startup_kills;
    } else {
      std::unique_ptr<Process> corvane = StartCorvane(tmp, (*fake)->url());
      if (corvane == nullptr) {
        ++start_failures;
        continue;
      }
      std::atomic<bool> stop{false};
      std::thread sender([&] { SendTurns(turns, stop, log); });
      DrainFor(*corvane, RandomMillis(rng, 0, 1500));
      if (corvane->Wait(std::chrono::milliseconds(0))) ++died_alone;
      // No new turn after this; the one in flight, if any, is cut off.
      stop = true;
      corvane.reset();  // SIGKILL, mid-request or between turns
      sender.join();
    }
    // A kill during the very first start may come before the ledger exists.
    if (std::filesystem::exists(journal_db) && QueryValue(journal_db, kLedgerExists) == "1") {
      const std::string faults = LedgerFaults(journal_db);
      const std::string integrity = IntegrityReport(journal_db);
      if (!faults.empty()) after_kill_faults.insert(faults);
      if (integrity != "ok") after_kill_faults.insert("integrity: " + integrity);
    }
  }

  // The last start after the last kill, and a clean stop.
  std::unique_ptr<Process> last = StartCorvane(tmp, (*fake)->url());
  checks.Expect(last != nullptr, "the start after the last kill serves");
  if (last != nullptr) checks.Expect(Stop(*last) == 0, "the last run exits cleanly");

  std::set<std::string> seen;  // every receipt the physician was told about
  for (const fakes::FakeRequest& req : (*fake)->requests()) {
    const std::string receipt = LastReceipt(req.body);
    if (!receipt.empty()) seen.insert(receipt);
  }
  std::set<std::string> stored;
  for (const std::string& row : QueryRows(journal_db, "SELECT id FROM journal_receipts")) {
    stored.insert(row);
  }
  int confirmed_missing = 0, seen_missing = 0;
  for (const std::string& receipt : log.confirmed) {
    confirmed_missing += receipt.empty() || !stored.contains(receipt);
  }
  for (const std::string& receipt : seen) seen_missing += !stored.contains(receipt);

  std::printf("  turns sent %d, saved replies %d, cut off by a kill %d, other replies %zu\n",
              log.sent, log.saved, log.unanswered, log.other.size());
  std::printf(
      "  starts %d (killed while starting %d), receipts seen by the physician %zu, "
      "receipts in the ledger %zu, committed entries %s\n",
      restarts + 1, startup_kills, seen.size(), stored.size(),
      QueryValue(journal_db, "SELECT count(*) FROM journal_entries").c_str());
  checks.Expect(start_failures == 0, "start-up never failed",
                std::to_string(start_failures) + " failed starts");
  checks.Expect(died_alone == 0, "the binary never ended on its own between kills",
                std::to_string(died_alone));
  checks.Expect(log.other.empty(), "every answered turn was saved",
                log.other.empty() ? "" : log.other.front());
  checks.Expect(confirmed_missing == 0,
                "every receipt a saved reply returned is in the ledger after restart",
                std::to_string(log.confirmed.size() - confirmed_missing) + "/" +
                    std::to_string(log.confirmed.size()));
  checks.Expect(seen_missing == 0, "every receipt the physician was told about is in the ledger",
                std::to_string(seen.size() - seen_missing) + "/" + std::to_string(seen.size()));
  std::string faults_after_kills;
  for (const std::string& fault : after_kill_faults) faults_after_kills += fault;
  checks.Expect(after_kill_faults.empty(),
                "no half-written transaction right after any kill (checked after each of " +
                    std::to_string(restarts) + ")",
                faults_after_kills);
  const std::string final_faults = LedgerFaults(journal_db);
  checks.Expect(final_faults.empty(), "no half-written transaction after the last restart",
                final_faults);
  ExpectCopiesComplete(checks, tmp.Sub("data/PatientData/"), stored);
  ExpectDatabasesIntact(checks, tmp.Sub("data/PatientData/System/"));
  return Finish("journal crash", started, checks);
}

}  // namespace corvane::testing
