#ifndef CORVANE_CORE_CONTEXT_H_
#define CORVANE_CORE_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "core/error.h"

namespace corvane {

// A Context carries cancellation and an optional deadline to long operations
// (outbound HTTP, long SQLite work). Copies share state: cancelling one copy
// cancels all. A child made by WithTimeout/WithCancel is cancelled with its
// parent and keeps the earlier of the two deadlines.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background() { return Context(nullptr, std::nullopt); }

  static Context WithCancel(const Context& parent) {
    return Context(std::make_shared<const Context>(parent), parent.deadline());
  }
  static Context WithDeadline(const Context& parent, Clock::time_point deadline) {
    auto inherited = parent.deadline();
    if (inherited && *inherited < deadline) deadline = *inherited;
    return Context(std::make_shared<const Context>(parent), deadline);
  }
  static Context WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
  }

  void Cancel() const { state_->cancelled.store(true, std::memory_order_release); }

  std::optional<Clock::time_point> deadline() const { return deadline_; }

  bool IsCancelled() const {
    if (state_->cancelled.load(std::memory_order_acquire)) return true;
    return parent_ != nullptr && parent_->IsCancelled();
  }
  bool DeadlinePassed() const { return deadline_ && Clock::now() >= *deadline_; }

  // Null while the context is live; otherwise "context canceled" or
  // "context deadline exceeded" with the matching kind.
  std::optional<Error> Err() const {
    if (IsCancelled()) return Error("context canceled", ErrorKind::kCanceled);
    if (DeadlinePassed()) {
      return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
    }
    return std::nullopt;
  }

 private:
  struct State {
    std::atomic<bool> cancelled{false};
  };

  Context(std::shared_ptr<const Context> parent, std::optional<Clock::time_point> deadline)
      : state_(std::make_shared<State>()), parent_(std::move(parent)), deadline_(deadline) {}

  std::shared_ptr<State> state_;
  std::shared_ptr<const Context> parent_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace corvane

#endif  // CORVANE_CORE_CONTEXT_H_
