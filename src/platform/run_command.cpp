#include "platform/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>

#include "core/file.h"
#include "platform/child_group.h"
#include "platform/spawn_actions.h"

namespace corvane::platform {

Result<int> RunCommand(const Context& ctx, const std::string& program,
                       const std::vector<std::string>& args, std::chrono::milliseconds time_limit) {
  const RunLimit limit(ctx, time_limit);
  if (auto expired = limit.Expired()) return *expired;

  FileActions actions;
  int err = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) {
    err = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  if (err != 0) return Error("exec " + program + ": " + ErrnoText(err));

  Result<ChildGroup> child = ChildGroup::Spawn(program, args, actions.get());
  if (!child) return child.error().Wrap("exec " + program);

  Result<int> waited = child->Wait(limit);
  if (!waited) return waited.error();
  const int status = *waited;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    return Error(program + ": killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return Error(program + ": ended with wait status " + std::to_string(status));
}

}  // namespace corvane::platform
