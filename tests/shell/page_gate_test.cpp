/*
 * Drives a gate that limits how many page reads run at once and how many bodies, and bytes of
 * bodies, stay held afterwards. A model of the web engine submits work and keeps the holds it is
 * given until the test drops them. A kept hold counts against the limits, and dropping it makes
 * room for a waiting request, which the tests follow through the gate's counts and the engine's
 * own counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/page_gate.h"

namespace kobarin::shell {
namespace {

// What the web engine does with the answers: keeps their bodies until it lets them go, here
// until the test says so.
struct Engine {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<PageGate::Hold>> kept;
  int reading = 0, most_reading = 0, answered = 0, busy = 0;

  PageGate::Work request(std::size_t bytes = 1) {
    return [this, bytes](std::shared_ptr<PageGate::Hold> hold) {
      if (!hold) {
        std::lock_guard lock(mutex);
        ++busy;
        changed.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex);
        // The peak is taken under the lock, so it is the true number of overlapping reads; the
        // sleep after it runs unlocked to give other reads time to overlap.
        most_reading = std::max(most_reading, ++reading);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      hold->weigh(bytes);
      std::lock_guard lock(mutex);
      --reading;
      ++answered;
      kept.push_back(std::move(hold));
      changed.notify_all();
    };
  }
  // Waits (a generous while) until `n` answers came.
  bool answers(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered >= n; });
  }
  void let_go(std::size_t n) {
    // Outlives the locked block, so the holds die with the mutex free: dropping one can start
    // another request, whose work takes the same mutex.
    std::vector<std::shared_ptr<PageGate::Hold>> gone;
    {
      std::lock_guard lock(mutex);
      n = std::min(n, kept.size());
      gone.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
};

TEST(PageGate, ManyRequestsAtOnceKeepToTheirBounds) {
  Executor executor(4);
  PageGate gate(executor, {2, 5, std::size_t{1} << 30});
  Engine engine;
  for (int i = 0; i < 300; ++i) gate.submit(engine.request());
  ASSERT_TRUE(engine.answers(5));
  executor.drain();
  // The engine keeps five bodies: nothing more is read until it lets one go.
  EXPECT_EQ(engine.answered, 5);
  EXPECT_EQ(gate.counts().held, 5u);
  EXPECT_EQ(gate.counts().waiting, 295u);
  int served = 5;
  while (served < 300) {
    engine.let_go(2);
    // Runs 5, 7, ... 299 and then stops at 300, as only one request is still waiting by then.
    served = std::min(300, served + 2);
    ASSERT_TRUE(engine.answers(served)) << served;
  }
  engine.let_go(300);
  executor.drain();
  EXPECT_EQ(engine.answered, 300);
  EXPECT_LE(engine.most_reading, 2);
  EXPECT_EQ(engine.busy, 0);
  auto c = gate.counts();
  EXPECT_EQ(c.reading + c.held + c.held_bytes + c.waiting, 0u);
}

TEST(PageGate, BodiesOverTheByteBudgetHoldBackTheNextRead) {
  Executor executor(2);
  // One read at a time, 100 bodies, 10 bytes: the first body alone reaches the byte limit, so the
  // second request waits although a reading place is free.
  PageGate gate(executor, {1, 100, 10});
  Engine engine;
  gate.submit(engine.request(10));
  gate.submit(engine.request(3));
  ASSERT_TRUE(engine.answers(1));
  executor.drain();
  EXPECT_EQ(engine.answered, 1);
  EXPECT_EQ(gate.counts().held_bytes, 10u);
  EXPECT_EQ(gate.counts().waiting, 1u);
  engine.let_go(1);
  ASSERT_TRUE(engine.answers(2));
  EXPECT_EQ(gate.counts().held_bytes, 3u);
}

TEST(PageGate, AReadThatThrowsGivesItsPlaceBack) {
  Executor executor(2);
  PageGate gate(executor, {1, 1, 100});
  Engine engine;
  // With room for one read and one body, the second request is answered only if the throw returned
  // both.
  gate.submit([](std::shared_ptr<PageGate::Hold>) { throw std::runtime_error("unreadable"); });
  gate.submit(engine.request());
  EXPECT_TRUE(engine.answers(1));
}

}  // namespace
}  // namespace kobarin::shell
