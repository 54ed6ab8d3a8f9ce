#pragma once
// The one runtime for work off the window's thread: a fixed pool for tasks and a growing,
// bounded pool for blocking work. The application runs every such job on `shared_executor()`;
// tests and tools may make one of their own.

#include <condition_variable>
#include <cstddef>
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
  // Runs `body(0)` … `body(count - 1)`, up to `count` at once, and returns when all have
  // finished. The caller's thread takes its share, so the calls end even when the blocking
  // pool has no thread to spare; a body's exception is dropped.
  void parallel(std::size_t count, const std::function<void(std::size_t)>& body);
  // The task pool's size.
  unsigned workers() const { return tasks_.limit; }
  // Waits until every task and blocking job handed over so far has finished.
  void drain();

  // The most threads the blocking pool grows to; past it, work waits for a thread.
  static constexpr unsigned kBlockingThreads = 512;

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

// The process's executor. It is never destroyed: a job may still be waiting on a child's
// output when the process exits, and its threads end with the process.
Executor& shared_executor();

}  // namespace kobarin
