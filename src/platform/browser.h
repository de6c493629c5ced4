#ifndef CORVANE_PLATFORM_BROWSER_H_
#define CORVANE_PLATFORM_BROWSER_H_

#include <string>

#include "core/result.h"

namespace corvane::platform {

// Asks the desktop to show url: `open url` on macOS, elsewhere `xdg-open url`
// when it is on PATH (otherwise nothing happens). Does not wait for the
// command; returns only the error of starting it.
Status OpenBrowser(const std::string& url);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_BROWSER_H_
