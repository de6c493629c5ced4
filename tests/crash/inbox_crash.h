#ifndef CORVANE_TESTS_CRASH_INBOX_CRASH_H_
#define CORVANE_TESTS_CRASH_INBOX_CRASH_H_

namespace corvane::testing {

// `photos` distinct JPEGs dropped into the inbox while the real binary is
// killed with SIGKILL at random moments; prints every check and returns the
// number that failed.
int RunInboxCrash(int photos, unsigned seed);

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_CRASH_INBOX_CRASH_H_
