#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <stdexcept>
#include <vector>

#include "core/executor.h"

namespace kobarin {
namespace {

TEST(Executor, ParallelRunsEveryBodyOnceWhateverTheyThrow) {
  Executor executor(2);
  for (std::size_t count : {0u, 1u, 7u, 300u}) {
    std::vector<std::atomic<int>> runs(count);
    executor.parallel(count, [&](std::size_t k) {
      runs[k].fetch_add(1);
      if (k % 3 == 0) throw std::runtime_error("one part fails");
    });
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k].load(), 1) << count << " " << k;
  }
}

// A run's waiter blocks until its readers have read: handed to the pool one after the other
// while one worker sits idle, they must not end up queued behind each other on that worker.
TEST(Executor, BlockingJobsHandedOverTogetherEachGetAThread) {
  Executor executor(1);
  std::promise<void> warm;
  executor.spawn_blocking([&] { warm.set_value(); });
  warm.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its worker is idle again
  for (int round = 0; round < 3; ++round) {
    std::promise<void> reader_ran;
    auto read = reader_ran.get_future();
    std::atomic<bool> waiter_saw_it{false};
    executor.spawn_blocking([&] { waiter_saw_it = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready; });
    executor.spawn_blocking([&] { reader_ran.set_value(); });
    executor.drain();
    EXPECT_TRUE(waiter_saw_it) << "round " << round;
  }
}

// A task that fans out again must not wait for threads its own pool can't give.
TEST(Executor, ParallelInsideATaskOfAOneThreadPoolEnds) {
  Executor executor(1);
  std::atomic<int> sum{0};
  for (int i = 0; i < 4; ++i)
    executor.spawn([&] { executor.parallel(50, [&](std::size_t k) { sum += static_cast<int>(k); }); });
  executor.drain();
  EXPECT_EQ(sum.load(), 4 * (49 * 50 / 2));
}


}  // namespace
}  // namespace kobarin
