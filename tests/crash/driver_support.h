#ifndef CORVANE_TESTS_CRASH_DRIVER_SUPPORT_H_
#define CORVANE_TESTS_CRASH_DRIVER_SUPPORT_H_

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "e2e/process.h"
#include "sql/database.h"
#include "support/statement_rows.h"

// What the crash and load drivers share: a tally of named checks, queries on
// a database the binary left behind, and waits that keep the binary's
// output drained.
namespace corvane::testing {

// Named checks, each printed as it is decided; the driver fails when one did.
class Checks {
 public:
  void Expect(bool ok, const std::string& what, const std::string& detail = "") {
    std::printf("  [%s] %s%s%s\n", ok ? " ok " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures_;
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// The text between `after` and the next `until` in text, or "".
inline std::string Between(const std::string& text, const std::string& after, char until) {
  size_t at = text.find(after);
  if (at == std::string::npos) return "";
  at += after.size();
  size_t end = text.find(until, at);
  return end == std::string::npos ? "" : text.substr(at, end - at);
}

// The environment the drivers start the binary with: its data root and
// home under a test folder, a fixed key, and the fake provider's address.
inline std::vector<std::string> DriverEnvironment(const std::string& data_root,
                                                  const std::string& home,
                                                  const std::string& provider_url) {
  return {"CORVANE3_DATA_ROOT=" + data_root,
          "HOME=" + home,
          "PATH=/usr/bin:/bin",
          "TZ=UTC",
          "OPENAI_API_KEY=sk-test-key",
          "OPENAI_BASE_URL=" + provider_url + "/v1"};
}

// The receipt of this turn: the conversation's history repeats the earlier
// turns' receipts before it.
inline std::string LastReceipt(const std::string& body) {
  const size_t at = body.rfind("Receipt: ");
  return at == std::string::npos ? "" : Between(body.substr(at), "Receipt: ", '.');
}

// The fake provider's answer to a chat turn in which the patient said "I had
// <item_prefix>...": the extraction of one lunch of that item, or the
// physician's reply naming the receipt the turn was told about, so each
// reply names its own.
inline std::string LunchTurnAnswer(const std::string& request_body,
                                   const std::string& item_prefix) {
  if (request_body.find("\"journal_operation_extraction\"") == std::string::npos) {
    return R"({"choices":[{"message":{"content":"ack )" + LastReceipt(request_body) + R"("}}]})";
  }
  // The patient's own words come last; earlier items may appear in context.
  const size_t said = request_body.rfind("I had " + item_prefix);
  const std::string item =
      said == std::string::npos ? "unknown" : Between(request_body.substr(said + 6), "", ' ');
  return R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":true,\"operations\":[{\"category\":\"food\",\"action\":\"add\",\"date_expression\":\"today\",\"resolved_date\":null,\"destination_date\":null,\"target_reference\":null,\"payload\":{\"meal_type\":\"lunch\",\"items\":[{\"name\":\")" +
         item +
         R"(\",\"amount\":\"1 plate\"}],\"water_ml\":null,\"notes\":null},\"confidence\":0.9}],\"summary\":\"lunch\",\"ambiguities\":[]}"}}]})";
}

// The rows of a query, columns joined by "|" (NULL as "NULL"); an error is
// returned as a single row starting with "ERROR:".
inline std::vector<std::string> QueryRows(const std::string& db_path, const std::string& query) {
  auto db = sql::Database::Open(db_path);
  if (!db) return {"ERROR: " + db.error().message()};
  sql::Lease lease = (*db)->Acquire();
  auto stmt = lease.Prepare(query);
  if (!stmt) return {"ERROR: " + stmt.error().message()};
  Result<std::vector<std::string>> rows = StatementRows(*stmt);
  if (!rows) return {"ERROR: " + rows.error().message()};
  return std::move(*rows);
}

// The single value of a one-row, one-column query ("" when there is none).
inline std::string QueryValue(const std::string& db_path, const std::string& query) {
  std::vector<std::string> rows = QueryRows(db_path, query);
  return rows.empty() ? "" : rows.front();
}

// "ok", or what PRAGMA integrity_check and foreign_key_check report.
inline std::string IntegrityReport(const std::string& db_path) {
  std::vector<std::string> integrity = QueryRows(db_path, "PRAGMA integrity_check");
  std::vector<std::string> keys = QueryRows(db_path, "PRAGMA foreign_key_check");
  std::string report;
  for (const std::string& row : integrity) report += row + "; ";
  for (const std::string& row : keys) report += "foreign key: " + row + "; ";
  return report == "ok; " ? "ok" : report;
}

// The three databases under the data root's System folder pass their
// integrity and foreign key checks.
inline void ExpectDatabasesIntact(Checks& checks, const std::string& system_dir) {
  for (const char* db : {"Journals.sqlite", "ClinicalRecord.sqlite", "ClinicalImages.sqlite"}) {
    const std::string report = IntegrityReport(system_dir + db);
    checks.Expect(report == "ok", std::string("integrity_check and foreign keys of ") + db, report);
  }
}

// A driver's last line, "  NAME: S s, N failed checks"; returns the failures.
inline int Finish(const char* name, std::chrono::steady_clock::time_point started,
                  const Checks& checks) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  std::printf("  %s: %lld s, %d failed checks\n", name, static_cast<long long>(seconds),
              checks.failures());
  return checks.failures();
}

inline std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return Sha256Hex(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Sleeps for `span` while reading the binary's output, so a chatty binary
// never blocks on a full pipe; the lines are appended to `log` when given.
inline void DrainFor(Process& process, std::chrono::milliseconds span,
                     std::vector<std::string>* log = nullptr) {
  const auto until = std::chrono::steady_clock::now() + span;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    auto line = process.ReadLine(left);
    if (!line) {
      // End of output: the process has gone; wait out the span anyway.
      left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() > 0) process.Wait(left);
      return;
    }
    if (log != nullptr) log->push_back(*line);
  }
}

inline std::chrono::milliseconds RandomMillis(std::mt19937& rng, int low, int high) {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(rng));
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_CRASH_DRIVER_SUPPORT_H_
