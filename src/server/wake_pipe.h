#ifndef CORVANE_SERVER_WAKE_PIPE_H_
#define CORVANE_SERVER_WAKE_PIPE_H_

#include <memory>

#include "core/result.h"

namespace corvane::server {

// A self-pipe that wakes threads blocked in poll(2) on its read end. A pipe
// that is notified and never drained stays readable, so it doubles as a
// one-shot broadcast ("shutting down") to any number of pollers.
class WakePipe {
 public:
  static Result<std::unique_ptr<WakePipe>> Create();

  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();

  int read_fd() const { return read_fd_; }

  // Makes read_fd() readable. Never blocks; safe from any thread.
  void Notify();
  // Empties the pipe so that the next poll blocks again.
  void Drain();

 private:
  WakePipe(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}

  int read_fd_;
  int write_fd_;
};

// Marks a descriptor close-on-exec and non-blocking as requested; returns
// false on failure (errno set).
bool SetCloseOnExec(int fd);
bool SetNonBlocking(int fd);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_WAKE_PIPE_H_
