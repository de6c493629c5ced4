#ifndef CORVANE_TESTS_SUPPORT_PROCESS_GROUP_H_
#define CORVANE_TESTS_SUPPORT_PROCESS_GROUP_H_

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// The processes of group pgid that still run, from /proc. Zombies do not
// count: they have ended and only wait for whoever adopted them to reap them.
inline std::vector<pid_t> LiveProcessesInGroup(pid_t pgid) {
  std::vector<pid_t> live;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid pgrp ...": comm may hold blanks, so read after
    // its closing parenthesis.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    if (!(fields >> state >> ppid >> pgrp)) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') live.push_back(std::stoi(name));
  }
  return live;
}

// Waits up to `limit` for the group to have no live process; true if so.
inline bool GroupEnds(pid_t pgid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!LiveProcessesInGroup(pgid).empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Kills whatever a failed test left of the group.
class GroupKiller {
 public:
  ~GroupKiller() {
    if (pgid > 0 && pgid != ::getpgrp()) ::kill(-pgid, SIGKILL);
  }
  pid_t pgid = 0;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_PROCESS_GROUP_H_
