#ifndef CORVANE_CORE_SCOPED_FD_H_
#define CORVANE_CORE_SCOPED_FD_H_

#include <unistd.h>

#include <utility>

namespace corvane {

// Owns an open file descriptor and closes it at scope exit.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Reset(); }

  int get() const { return fd_; }

  // Closes the descriptor now (the write end of a pipe, say, so that its
  // reader sees the end).
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace corvane

#endif  // CORVANE_CORE_SCOPED_FD_H_
