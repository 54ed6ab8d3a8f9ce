#include <gtest/gtest.h>

#include <atomic>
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
