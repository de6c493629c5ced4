#ifndef CORVANE_TESTS_E2E_PROCESS_H_
#define CORVANE_TESTS_E2E_PROCESS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// The real corvane binary as a child process with its own environment and
// standard output captured line by line; with `with_log`, its standard error
// (the run-time log) joins it.
class Process {
 public:
  explicit Process(const std::vector<std::string>& env, bool with_log = false) {
    // A sanitized build's options reach the binary too, and its reports
    // stay on the test's own stderr. Everything is prepared before fork: the
    // child only calls async-signal-safe functions.
    std::vector<std::string> full_env = env;
    bool sanitized = false;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = ::getenv(name)) {
        full_env.push_back(std::string(name) + "=" + value);
        sanitized = true;
      }
    }
    std::vector<char*> envp;
    for (const std::string& e : full_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (with_log && !sanitized) {
        ::dup2(out[1], STDERR_FILENO);
      } else if (!sanitized) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
      }
      char* argv[] = {const_cast<char*>(CORVANE_BINARY), nullptr};
      ::execve(CORVANE_BINARY, argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output, or nullopt at end of output or after
  // the wait limit.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The exit status once the process has ended within the limit, or nullopt.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (status_) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      ::usleep(20 * 1000);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_E2E_PROCESS_H_
