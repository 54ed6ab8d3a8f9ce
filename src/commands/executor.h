#pragma once
// The asynchronous runtime: a fixed pool for tasks and a growing pool for blocking work.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kobarin {

class Executor {
 public:
  explicit Executor(unsigned workers = 0);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // A task on the fixed pool. Exceptions are caught and dropped.
  void spawn(std::function<void()> task);
  // Work that may block for long: a thread of the blocking pool.
  void spawn_blocking(std::function<void()> work);
  // Blocking work that must not overlap other work handed here: one at a time, in order, on
  // a thread of the blocking pool.
  void spawn_serial(std::function<void()> work);
  // Waits until every task and blocking job handed over so far has finished.
  void drain();

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    unsigned idle = 0;
    unsigned limit = 0;
  };
  void run_worker(Pool& pool);
  void push(Pool& pool, std::function<void()> job);

  void run_serial();

  Pool tasks_;
  Pool blocking_;
  std::mutex serial_mutex_;
  std::deque<std::function<void()>> serial_;
  bool serial_running_ = false;
  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  unsigned long pending_ = 0;
  bool stopping_ = false;
};

}  // namespace kobarin
