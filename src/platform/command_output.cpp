#include "platform/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file.h"
#include "core/scoped_fd.h"
#include "platform/child_group.h"
#include "platform/spawn_actions.h"

namespace corvane::platform {

namespace {

constexpr size_t kMaxOutput = 1 << 20;
constexpr int kPollMillis = 50;

Status WaitStatusToStatus(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return OkStatus();
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    // strsignal is not thread-safe; name the signals a converter meets.
    switch (WTERMSIG(status)) {
      case SIGKILL:
        return Error("signal: killed");
      case SIGTERM:
        return Error("signal: terminated");
      case SIGINT:
        return Error("signal: interrupt");
      case SIGABRT:
        return Error("signal: aborted");
      case SIGSEGV:
        return Error("signal: segmentation fault");
      default:
        return Error("signal: " + std::to_string(WTERMSIG(status)));
    }
  }
  return Error("wait status " + std::to_string(status));
}

}  // namespace

CommandOutput RunCombinedOutput(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit) {
  const RunLimit limit(ctx, time_limit);
  if (auto expired = limit.Expired()) return {*expired, ""};

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {Error("pipe: " + ErrnoText(errno)), ""};
  ScopedFd read_end(pipe_fds[0]);
  ScopedFd write_end(pipe_fds[1]);

  FileActions actions;
  int err = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 2);
  if (err != 0) return {Error("fork/exec " + program + ": " + ErrnoText(err)), ""};

  Result<ChildGroup> child = ChildGroup::Spawn(program, args, actions.get());
  if (!child) return {child.error().Wrap("fork/exec " + program), ""};
  write_end.Reset();  // the child holds its own copies; EOF comes when it is done

  CommandOutput result;
  char buffer[4096];
  while (true) {
    if (auto expired = limit.Expired()) {
      child->Stop();
      result.status = *expired;
      return result;
    }
    pollfd pfd{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kPollMillis);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(read_end.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keep draining past the cap so the child never blocks on a full pipe.
    const size_t room = kMaxOutput - std::min(kMaxOutput, result.output.size());
    result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
  }

  // The output has ended, but the child may still be running.
  Result<int> status = child->Wait(limit);
  result.status = status ? WaitStatusToStatus(*status) : Status(status.error());
  return result;
}

}  // namespace corvane::platform
