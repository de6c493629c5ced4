#ifndef CORVANE_PLATFORM_SPAWN_ACTIONS_H_
#define CORVANE_PLATFORM_SPAWN_ACTIONS_H_

#include <spawn.h>

namespace corvane::platform {

// Owns a posix_spawn_file_actions_t for the length of one spawn.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Owns a posix_spawnattr_t that puts the child in a process group of its
// own (group 0: the child's pid becomes its group id), so that it and what it
// starts can be signalled together and apart from this process. The error
// of setting it up is kept for the spawn to report.
class NewGroupAttributes {
 public:
  NewGroupAttributes() {
    ::posix_spawnattr_init(&attr_);
    error_ = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP);
    if (error_ == 0) error_ = ::posix_spawnattr_setpgroup(&attr_, 0);
  }
  ~NewGroupAttributes() { ::posix_spawnattr_destroy(&attr_); }
  NewGroupAttributes(const NewGroupAttributes&) = delete;
  NewGroupAttributes& operator=(const NewGroupAttributes&) = delete;

  posix_spawnattr_t* get() { return &attr_; }
  int error() const { return error_; }  // an errno value, 0 when ready

 private:
  posix_spawnattr_t attr_;
  int error_ = 0;
};

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_SPAWN_ACTIONS_H_
