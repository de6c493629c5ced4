/*
 * Runs added tasks one at a time, in order, on one thread that the first Add starts. Add queues
 * under mu_ and counts added_, Run takes each task and runs it with mu_ released, then counts
 * done_, and Wait sleeps until done_ reaches the added_ it read on entry. The single changed_
 * signals new tasks, finished tasks and stopping alike.
 */
#include "core/serial_worker.h"

#include <system_error>
#include <utility>

namespace corvane {

SerialWorker::~SerialWorker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::Add(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  // A failed start leaves thread_ unjoinable, so the next Add tries again.
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Late is better than never: the caller runs it.
      lock.unlock();
      task();
      return;
    }
  }
  queue_.push_back(std::move(task));
  ++added_;
  lock.unlock();
  changed_.notify_all();
}

void SerialWorker::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t target = added_;
  changed_.wait(lock, [&] { return done_ >= target; });
}

void SerialWorker::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing is left to run
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    // Released so that Add and Wait can go on while a task runs.
    lock.unlock();
    task();
    lock.lock();
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace corvane
