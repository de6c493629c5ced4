// make crash-test: the real binary killed with SIGKILL at random moments
// while it commits journal transactions and ingests inbox photos.
//
//   crash_test [journal|inbox|all] [--turns N] [--photos N] [--seed S]

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "crash/inbox_crash.h"
#include "crash/journal_crash.h"

int main(int argc, char** argv) {
  std::string which = "all";
  int turns = 300;
  int photos = 100;
  unsigned seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--turns" && has_value) {
      turns = std::atoi(argv[++i]);
    } else if (arg == "--photos" && has_value) {
      photos = std::atoi(argv[++i]);
    } else if (arg == "--seed" && has_value) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "journal" || arg == "inbox" || arg == "all") {
      which = arg;
    } else {
      std::fprintf(stderr, "usage: %s [journal|inbox|all] [--turns N] [--photos N] [--seed S]\n",
                   argv[0]);
      return 2;
    }
  }
  int failures = 0;
  if (which != "inbox") failures += corvane::testing::RunJournalCrash(turns, seed);
  if (which != "journal") failures += corvane::testing::RunInboxCrash(photos, seed);
  std::printf("crash test: %s (%d failed checks, seed %u)\n", failures == 0 ? "PASSED" : "FAILED",
              failures, seed);
  return failures == 0 ? 0 : 1;
}
