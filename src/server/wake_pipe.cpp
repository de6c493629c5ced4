#include "server/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/file.h"

namespace corvane::server {

bool SetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Result<std::unique_ptr<WakePipe>> WakePipe::Create() {
  int fds[2];
  if (pipe(fds) != 0) return Error("pipe: " + ErrnoText(errno));
  // Non-blocking on both ends: Notify must never stall, Drain must stop when empty.
  for (int fd : fds) {
    if (!SetCloseOnExec(fd) || !SetNonBlocking(fd)) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      return Error("pipe: " + ErrnoText(err));
    }
  }
  return std::unique_ptr<WakePipe>(new WakePipe(fds[0], fds[1]));
}

WakePipe::~WakePipe() {
  close(read_fd_);
  close(write_fd_);
}

void WakePipe::Notify() {
  const char byte = 1;
  // A full pipe is already readable, so EAGAIN needs no retry.
  while (write(write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

void WakePipe::Drain() {
  char buffer[64];
  for (;;) {
    ssize_t n = read(read_fd_, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace corvane::server
