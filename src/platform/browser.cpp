#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/file.h"
#include "core/path.h"
#include "platform/spawn_actions.h"

extern char** environ;

namespace corvane::platform {

namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";

bool OnPath(std::string_view program) {
  const char* env = std::getenv("PATH");
  std::string_view dirs = env == nullptr ? "" : env;
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? "" : dirs.substr(colon + 1);
    std::string candidate = path::Join({dir.empty() ? "." : dir, program});
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}
#endif

}  // namespace

Status OpenBrowser(const std::string& url) {
#ifndef __APPLE__
  if (!OnPath(kOpener)) return OkStatus();
#endif
  std::string program = kOpener;
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  // A group of its own keeps the opener, and a browser it may start, out of
  // reach of signals meant for this process. It has no time limit: ending
  // it could take the user's browser down with it.
  NewGroupAttributes attributes;
  int err = attributes.error();
  pid_t pid;
  if (err == 0) err = ::posix_spawnp(&pid, kOpener, nullptr, attributes.get(), argv, environ);
  if (err != 0) return Error(std::string("exec: \"") + kOpener + "\": " + ErrnoText(err));
  // Reap the child whenever it ends, without making the caller wait.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return OkStatus();
}

}  // namespace corvane::platform
