// make crash-test: the real binary killed with SIGKILL at random moments
// while it commits journal transactions, ingests inbox photos and imports
// older day files.
//
//   crash_test [journal|inbox|import|all] [--turns N] [--photos N] [--kills N] [--seed S]

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "crash/import_crash.h"
#include "crash/inbox_crash.h"
#include "crash/journal_crash.h"

int main(int argc, char** argv) {
  std::string which = "all";
  int turns = 300;
  int photos = 100;
  int kills = 15;
  unsigned seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--turns" && has_value) {
      turns = std::atoi(argv[++i]);
    } else if (arg == "--photos" && has_value) {
      photos = std::atoi(argv[++i]);
    } else if (arg == "--kills" && has_value) {
      kills = std::atoi(argv[++i]);
    } else if (arg == "--seed" && has_value) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "journal" || arg == "inbox" || arg == "import" || arg == "all") {
      which = arg;
    } else {
      std::fprintf(stderr,
                   "usage: %s [journal|inbox|import|all] [--turns N] [--photos N] [--kills N] "
                   "[--seed S]\n",
                   argv[0]);
      return 2;
    }
  }
  int failures = 0;
  if (which == "journal" || which == "all") {
    failures += corvane::testing::RunJournalCrash(turns, seed);
  }
  if (which == "inbox" || which == "all") failures += corvane::testing::RunInboxCrash(photos, seed);
  if (which == "import" || which == "all")
    failures += corvane::testing::RunImportCrash(kills, seed);
  std::printf("crash test: %s (%d failed checks, seed %u)\n", failures == 0 ? "PASSED" : "FAILED",
              failures, seed);
  return failures == 0 ? 0 : 1;
}
