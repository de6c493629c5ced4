// Older day files imported by a start that is killed with SIGKILL at random
// moments and started again; after every kill each file the ledger
// remembers as read must have all of its entries imported, and the last
// start must end with every entry imported once.

#include "crash/import_crash.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash/driver_support.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

constexpr int kDays = 150;
constexpr int kLinesPerFile = 100;
constexpr const char* kCategories[] = {"activity", "events", "food"};

// An entry line as older versions wrote it.
std::string EntryLine(const std::string& id, const std::string& category, const std::string& day) {
  return R"({"entry_id":")" + id + R"(","schema_version":"1.0","category":")" + category +
         R"(","timestamp":")" + day + R"(T09:00:00Z","raw_text":"note )" + id +
         R"(","lang":"en","parsed":{"notes":"imported )" + id +
         R"("},"parser_version":"legacy/1","source":"user_text"})";
}

// Writes the day files under journals; the number of entries of each, by
// path relative to journals.
std::map<std::string, int> WriteDayFiles(const std::string& journals) {
  std::map<std::string, int> files;
  int next = 0;
  for (const char* category : kCategories) {
    std::filesystem::create_directories(journals + "/" + category);
    for (int d = 0; d < kDays; ++d) {
      char day[16];
      std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + d / 28, 1 + d % 28);
      std::string text;
      for (int i = 0; i < kLinesPerFile; ++i) {
        text += EntryLine("crash-entry-" + std::to_string(next++), category, day) + "\n";
      }
      const std::string relative = std::string(category) + "/" + day + ".jsonl";
      WriteTextFile(journals + "/" + relative, text);
      files[relative] = kLinesPerFile;
    }
  }
  return files;
}

// Remembered files whose entries are not all in the ledger, "" when none.
std::string IncompleteRememberedFiles(const std::string& db, const std::string& journals,
                                      const std::map<std::string, int>& files) {
  std::string faults;
  for (const std::string& row : QueryRows(
           db, "SELECT f.path, (SELECT count(*) FROM legacy_imports l WHERE l.source_path = '" +
                   journals + "/' || f.path) FROM journal_imported_files f")) {
    const std::size_t bar = row.find('|');
    const std::string path = row.substr(0, bar);
    auto expected = files.find(path);
    if (bar == std::string::npos || expected == files.end() ||
        row.substr(bar + 1) != std::to_string(expected->second)) {
      faults += row + "; ";
    }
  }
  return faults;
}

}  // namespace

int RunImportCrash(int kills, unsigned seed) {
  std::printf("== import crash: %d kills during the first import of older day files (seed %u)\n",
              kills, seed);
  const auto started = std::chrono::steady_clock::now();
  std::mt19937 rng(seed);
  TempDir tmp;
  const std::string journals = tmp.Sub("data/PatientData/Journals");
  const std::string journal_db = tmp.Sub("data/PatientData/System/Journals.sqlite");
  // No turn is sent: the provider is never asked.
  const std::string no_provider = "http://127.0.0.1:9";
  const std::vector<std::string> env =
      DriverEnvironment(tmp.Sub("data"), tmp.Sub("home"), no_provider);
  Checks checks;

  // A data root made by a start, then the older files dropped into it.
  {
    std::unique_ptr<Process> first = StartCorvane(tmp, no_provider);
    checks.Expect(first != nullptr && Stop(*first) == 0, "an empty data root starts and stops");
  }
  const std::map<std::string, int> files = WriteDayFiles(journals);
  const int total = static_cast<int>(files.size()) * kLinesPerFile;

  std::set<std::string> after_kill_faults;
  int partial = 0;  // kills that left some entries imported, not all
  for (int kill = 0; kill < kills; ++kill) {
    {
      Process importing(env);
      DrainFor(importing, RandomMillis(rng, 0, 6000));
    }  // SIGKILL
    if (!std::filesystem::exists(journal_db) ||
        QueryValue(journal_db,
                   "SELECT count(*) FROM sqlite_master WHERE name = 'journal_imported_files'") !=
            "1") {
      continue;
    }
    const std::string so_far = QueryValue(journal_db, "SELECT count(*) FROM legacy_imports");
    partial += so_far != "0" && so_far != std::to_string(total);
    const std::string faults = IncompleteRememberedFiles(journal_db, journals, files);
    const std::string integrity = IntegrityReport(journal_db);
    if (!faults.empty()) after_kill_faults.insert(faults);
    if (integrity != "ok") after_kill_faults.insert("integrity: " + integrity);
  }

  std::unique_ptr<Process> last = StartCorvane(tmp, no_provider);
  checks.Expect(last != nullptr, "the start after the last kill serves");
  if (last != nullptr) checks.Expect(Stop(*last) == 0, "the last run exits cleanly");

  const std::string imported = QueryValue(journal_db, "SELECT count(*) FROM legacy_imports");
  const std::string remembered =
      QueryValue(journal_db, "SELECT count(*) FROM journal_imported_files");
  std::printf(
      "  entries %d in %zu files, imported %s, files remembered %s; kills that left a partial "
      "import %d\n",
      total, files.size(), imported.c_str(), remembered.c_str(), partial);
  std::string faults_after_kills;
  for (const std::string& fault : after_kill_faults) faults_after_kills += fault;
  checks.Expect(after_kill_faults.empty(),
                "no file remembered as read without all its entries, after each of " +
                    std::to_string(kills) + " kills",
                faults_after_kills.substr(0, 500));
  checks.Expect(imported == std::to_string(total), "every entry imported once at the end",
                imported);
  checks.Expect(remembered == std::to_string(files.size()), "every file remembered at the end",
                remembered);
  checks.Expect(IncompleteRememberedFiles(journal_db, journals, files).empty(),
                "every remembered file complete at the end");
  ExpectDatabasesIntact(checks, tmp.Sub("data/PatientData/System/"));
  return Finish("import crash", started, checks);
}

}  // namespace corvane::testing
