/*
 * SerialWorker runs added tasks in the background, in the order added and one at a time. Wait
 * blocks until everything added before it has run, and destroying the worker still runs tasks left
 * in its queue. Promises hold the first task open, which makes the ordering between the worker and
 * the test deterministic.
 */
#include "core/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(SerialWorkerTest, RunsTasksOneAtATimeInTheOrderAdded) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  SerialWorker worker;
  for (int i = 0; i < 200; ++i) {
    worker.Add([&, i] {
      // running counts tasks in flight; a value above one means two tasks overlapped.
      if (++running > 1) overlapped = true;
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      --running;
    });
  }
  worker.Wait();
  EXPECT_FALSE(overlapped);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialWorkerTest, WaitReturnsOnlyOnceEarlierTasksHaveRun) {
  SerialWorker worker;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ran{false};
  worker.Add([released] { released.wait(); });
  worker.Add([&] { ran = true; });

  std::future<void> waited = std::async(std::launch::async, [&] { worker.Wait(); });
  // With the first task held open, Wait must still be blocked after 100 ms.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  waited.get();
  EXPECT_TRUE(ran);
}

TEST(SerialWorkerTest, WaitWithNothingAddedReturns) {
  SerialWorker worker;
  worker.Wait();
}

// Destroying the worker with tasks queued must drain them. Setting the promise lets the blocking
// first task finish so the drain can complete.
TEST(SerialWorkerTest, StoppingRunsWhatIsStillQueued) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  {
    SerialWorker worker;
    worker.Add([future = release.get_future().share()] { future.wait(); });
    for (int i = 0; i < 5; ++i) worker.Add([&] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(SerialWorkerTest, ATaskMayAddAnother) {
  std::atomic<bool> second{false};
  {
    SerialWorker worker;
    // A task adds to the queue from inside the worker, and the destructor must still run the added
    // task.
    worker.Add([&] { worker.Add([&] { second = true; }); });
  }
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace corvane
