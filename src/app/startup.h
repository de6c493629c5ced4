#ifndef CORVANE_APP_STARTUP_H_
#define CORVANE_APP_STARTUP_H_

namespace corvane::app {

// The whole life of the process: start-up in its fixed order, serving until
// the page asks to exit, then clean-up. Returns the exit status: 0 after a
// normal exit, 1 after a fatal start-up failure.
int Run();

}  // namespace corvane::app

#endif  // CORVANE_APP_STARTUP_H_
