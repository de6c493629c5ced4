#ifndef CORVANE_TESTS_CRASH_IMPORT_CRASH_H_
#define CORVANE_TESTS_CRASH_IMPORT_CRASH_H_

namespace corvane::testing {

// The first start's import of older day files, with the real binary killed
// with SIGKILL `kills` times at random moments while it imports; prints
// every check and returns the number that failed.
int RunImportCrash(int kills, unsigned seed);

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_CRASH_IMPORT_CRASH_H_
