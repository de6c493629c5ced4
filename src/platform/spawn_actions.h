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

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_SPAWN_ACTIONS_H_
