#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/time.h"

namespace corvane {

void LogLine(std::string_view message) {
  std::string line = LogPrefix(Now());
  line.append(message);
  line.push_back('\n');
  std::string_view rest = line;
  // One write normally takes the whole line; the loop only finishes a write
  // that a signal or a full pipe cut short.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace corvane
