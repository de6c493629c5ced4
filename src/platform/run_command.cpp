#include "platform/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/file.h"
#include "platform/spawn_actions.h"

extern char** environ;

namespace corvane::platform {

namespace {}  // namespace

Result<int> RunCommand(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  FileActions actions;
  int err = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) {
    err = ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) err = ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  if (err != 0) return Error("exec " + program + ": " + ErrnoText(err));

  pid_t pid;
  err = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (err != 0) return Error("exec " + program + ": " + ErrnoText(err));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error("wait " + program + ": " + ErrnoText(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    return Error(program + ": killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return Error(program + ": ended with wait status " + std::to_string(status));
}

}  // namespace corvane::platform
