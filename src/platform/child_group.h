#ifndef CORVANE_PLATFORM_CHILD_GROUP_H_
#define CORVANE_PLATFORM_CHILD_GROUP_H_

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace corvane::platform {

// How long a child may run: until the time limit (zero: no limit) or until
// the context is cancelled or reaches its deadline, whichever comes first.
class RunLimit {
 public:
  RunLimit(const Context& ctx, std::chrono::milliseconds time_limit);

  // Null while the child may go on; otherwise the context's error, or
  // "timed out after 60 s" (kind kDeadlineExceeded) for the time limit.
  std::optional<Error> Expired() const;

 private:
  const Context ctx_;
  const std::chrono::milliseconds time_limit_;
  const std::chrono::steady_clock::time_point start_;
};

// A child process that leads a process group of its own, so that it and
// whatever it starts in turn can be stopped together. The group is stopped
// when the object goes without the child having been reaped.
class ChildGroup {
 public:
  // posix_spawn of program (a path, not looked up) with args, in a new
  // process group. The error is the bare reason, e.g. "no such file or
  // directory"; callers add their own context.
  static Result<ChildGroup> Spawn(const std::string& program, const std::vector<std::string>& args,
                                  const posix_spawn_file_actions_t* actions);

  ChildGroup(ChildGroup&& other) noexcept;
  ChildGroup& operator=(ChildGroup&&) = delete;
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;
  ~ChildGroup();

  // True once the child has ended. It is not reaped yet, so its process
  // and group ids cannot be handed to anyone else meanwhile.
  bool Ended() const;

  // Polls until the child ends or the limit expires. An expired limit
  // stops the whole group and gives the limit's error; otherwise the
  // child's wait status.
  Result<int> Wait(const RunLimit& limit);

  // Asks the group to end (SIGTERM), gives it a short grace, then kills
  // whatever is left of it (SIGKILL) and reaps the child.
  void Stop();

 private:
  explicit ChildGroup(pid_t pid) : pid_(pid) {}

  // Collects the ended child's wait status.
  int Reap();

  pid_t pid_ = -1;  // -1 once reaped
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_CHILD_GROUP_H_
