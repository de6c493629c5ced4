#ifndef CORVANE_CORE_SERIAL_WORKER_H_
#define CORVANE_CORE_SERIAL_WORKER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane {

// Runs tasks on a thread of its own, one at a time and in the order they
// were added: work that must keep its order but need not hold up whoever
// asked for it. The thread starts with the first task.
class SerialWorker {
 public:
  SerialWorker() = default;
  // Runs every task still queued, then stops the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues task, which must not throw. Where no thread can be started, the
  // task runs at once on the caller's.
  void Add(std::function<void()> task);

  // Returns once every task added before the call has run. Never called
  // from a task: it would wait for itself.
  void Wait();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  uint64_t added_ = 0;                       // guarded by mu_
  uint64_t done_ = 0;                        // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::thread thread_;                       // started by the first Add
};

}  // namespace corvane

#endif  // CORVANE_CORE_SERIAL_WORKER_H_
