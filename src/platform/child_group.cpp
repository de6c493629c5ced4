#include "platform/child_group.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "core/file.h"
#include "platform/spawn_actions.h"

extern char** environ;

namespace corvane::platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Time for a stopped child to clean up after SIGTERM before SIGKILL.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// "60 s", or "250 ms" for limits that are not whole seconds.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

RunLimit::RunLimit(const Context& ctx, std::chrono::milliseconds time_limit)
    : ctx_(ctx), time_limit_(time_limit), start_(std::chrono::steady_clock::now()) {}

std::optional<Error> RunLimit::Expired() const {
  if (auto err = ctx_.Err()) return err;
  if (time_limit_.count() > 0 && std::chrono::steady_clock::now() - start_ >= time_limit_) {
    return Error("timed out after " + DurationText(time_limit_), ErrorKind::kDeadlineExceeded);
  }
  return std::nullopt;
}

Result<ChildGroup> ChildGroup::Spawn(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  NewGroupAttributes attributes;
  if (attributes.error() != 0) return Error(ErrnoText(attributes.error()));
  pid_t pid;
  const int err =
      ::posix_spawn(&pid, program.c_str(), actions, attributes.get(), argv.data(), environ);
  if (err != 0) return Error(ErrnoText(err));
  return ChildGroup(pid);
}

ChildGroup::ChildGroup(ChildGroup&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildGroup::~ChildGroup() { Stop(); }

bool ChildGroup::Ended() const {
  if (pid_ < 0) return true;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  // A child we cannot wait for any more cannot be waited on for longer.
  return rc != 0 || info.si_pid != 0;
}

int ChildGroup::Reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

Result<int> ChildGroup::Wait(const RunLimit& limit) {
  for (;;) {
    if (Ended()) return Reap();
    if (auto expired = limit.Expired()) {
      Stop();
      return *expired;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void ChildGroup::Stop() {
  if (pid_ < 0) return;
  // Should the group be gone already, the child alone is still ours.
  if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + kStopGrace;
  while (!Ended() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kPollInterval);
  }
  // The leader is not reaped yet, so the group id still names its group:
  // this reaches whatever the child started and left running.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  Reap();
}

}  // namespace corvane::platform
