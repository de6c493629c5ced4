#include "process/corvane_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "core/file.h"
#include "e2e/http_client.h"

namespace corvane::bench {
namespace {

constexpr auto kStartLimit = std::chrono::minutes(5);
constexpr auto kStopLimit = std::chrono::seconds(30);

std::string PidFile(const std::string& work) { return work + "/corvane.pid"; }

std::vector<std::string> Environment(const Launch& launch) {
  const std::string provider =
      launch.provider_url.empty() ? "http://127.0.0.1:9" : launch.provider_url;
  return {"CORVANE3_DATA_ROOT=" + launch.root, "HOME=" + launch.work + "/home",
          "PATH=" + launch.work + "/bin",      "TZ=UTC",
          "OPENAI_API_KEY=sk-bench-key",       "OPENAI_BASE_URL=" + provider + "/v1"};
}

bool Gone(pid_t pid) {
  // The keeper reaps the binary, so a zombie is only a moment.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

}  // namespace

Result<pid_t> StartDetached(const std::string& driver, const Launch& launch) {
  CORVANE_RETURN_IF_ERROR(MkdirAll(launch.work + "/home", 0700));
  CORVANE_RETURN_IF_ERROR(MkdirAll(launch.work + "/bin", 0700));
  int notify[2];
  if (::pipe(notify) != 0) return PathError("pipe", "notify", errno);
  ::fcntl(notify[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(notify[1]);
  const std::string provider = launch.provider_url.empty() ? "-" : launch.provider_url;
  std::vector<const char*> argv = {
      driver.c_str(),      "keep",           fd.c_str(), launch.binary.c_str(), launch.work.c_str(),
      launch.root.c_str(), provider.c_str(), nullptr};
  // Twice forked, so the keeper outlives this process without being its
  // child; only exec and exit between fork and exec.
  pid_t first = ::fork();
  if (first < 0) return PathError("fork", driver, errno);
  if (first == 0) {
    ::setsid();
    if (::fork() == 0) {
      ::execv(driver.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(notify[1]);
  ::waitpid(first, nullptr, 0);

  std::string said;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{notify[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::close(notify[0]);
      return Error("corvane did not print its running line in time");
    }
    char chunk[32];
    ssize_t n = ::read(notify[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<size_t>(n));
  }
  ::close(notify[0]);
  if (said.empty()) {
    return Error("corvane ended before its running line; see " + launch.work + "/corvane.out");
  }
  const pid_t pid = static_cast<pid_t>(std::stol(said));
  std::ofstream(PidFile(launch.work)) << pid << "\n";
  return pid;
}

int KeepRunning(int notify_fd, const Launch& launch) {
  // The binary must not inherit the notify pipe: the caller reads it to its
  // end, which would then come only when the binary ends.
  if (notify_fd >= 0) ::fcntl(notify_fd, F_SETFD, FD_CLOEXEC);
  const std::string out_path = launch.work + "/corvane.out";
  int log = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null = ::open("/dev/null", O_RDWR);
  // The caller's terminal or pipes are never held: a benchmark tool waits
  // for them to close.
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(log, STDERR_FILENO);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 126;
  std::vector<std::string> env = Environment(launch);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(launch.binary.c_str()), nullptr};
    ::execve(launch.binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);

  std::string pending;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) {
    (void)!::write(log, chunk, static_cast<size_t>(n));
    if (notify_fd < 0) continue;
    pending.append(chunk, static_cast<size_t>(n));
    if (pending.find(kRunningLine) != std::string::npos &&
        pending.find('\n', pending.find(kRunningLine)) != std::string::npos) {
      const std::string pid = std::to_string(child);
      (void)!::write(notify_fd, pid.data(), pid.size());
      ::close(notify_fd);
      notify_fd = -1;
      pending.clear();
    }
  }
  if (notify_fd >= 0) ::close(notify_fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<pid_t> RunningPid(const std::string& work) {
  std::ifstream file(PidFile(work));
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return Error("no running corvane recorded in " + work);
  return static_cast<pid_t>(pid);
}

Status StopRunning(const std::string& work) {
  Result<pid_t> pid = RunningPid(work);
  if (!pid) return OkStatus();
  if (!Gone(*pid)) {
    testing::Request(8083, "POST", "/api/exit", "Content-Type: application/json\r\n", "{}");
    const auto until = std::chrono::steady_clock::now() + kStopLimit;
    while (!Gone(*pid) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!Gone(*pid)) {
      ::kill(*pid, SIGKILL);
      while (!Gone(*pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::unlink(PidFile(work).c_str());
      return Error("corvane did not stop within 30 s and was killed");
    }
  }
  ::unlink(PidFile(work).c_str());
  return OkStatus();
}

int64_t ResidentKiBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace corvane::bench
