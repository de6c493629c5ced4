#ifndef CORVANE_TESTS_CRASH_JOURNAL_CRASH_H_
#define CORVANE_TESTS_CRASH_JOURNAL_CRASH_H_

namespace corvane::testing {

// `turns` chat turns, each committing one journal transaction, against the
// real binary killed with SIGKILL at random moments; prints every check and
// returns the number that failed.
int RunJournalCrash(int turns, unsigned seed);

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_CRASH_JOURNAL_CRASH_H_
