#include "core/executor.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace kobarin {

Executor::Executor(unsigned workers) {
  tasks_.limit = workers ? workers : std::max(2u, std::thread::hardware_concurrency());
  blocking_.limit = kBlockingThreads;
}

Executor::~Executor() {
  for (Pool* pool : {&tasks_, &blocking_}) {
    {
      std::lock_guard lock(pool->mutex);
      stopping_ = true;
    }
    pool->wake.notify_all();
  }
  for (Pool* pool : {&tasks_, &blocking_})
    for (auto& t : pool->threads) t.join();
}

void Executor::spawn(std::function<void()> task) { push(tasks_, std::move(task)); }
void Executor::spawn_blocking(std::function<void()> work) { push(blocking_, std::move(work)); }

void Executor::spawn_serial(std::function<void()> work) {
  {
    std::lock_guard lock(serial_mutex_);
    serial_.push_back(std::move(work));
    if (serial_running_) return;
    serial_running_ = true;
  }
  spawn_blocking([this] { run_serial(); });
}

// One lane's worker: it runs until the lane is empty, and the next call starts another.
void Executor::run_serial() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(serial_mutex_);
      if (serial_.empty()) {
        serial_running_ = false;
        return;
      }
      job = std::move(serial_.front());
      serial_.pop_front();
    }
    try {
      job();
    } catch (...) {
    }
  }
}

void Executor::push(Pool& pool, std::function<void()> job) {
  {
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  std::lock_guard lock(pool.mutex);
  pool.queue.push_back(std::move(job));
  // A worker counted idle may not have woken for the jobs queued before this one: a new
  // thread is due whenever the queue holds more jobs than idle workers. Otherwise a blocking
  // job (a run's waiter) could sit on the only thread while what it waits for (the run's
  // readers) is queued behind it.
  if (pool.queue.size() > pool.idle && pool.threads.size() < pool.limit) {
    try {
      pool.threads.emplace_back([this, &pool] { run_worker(pool); });
      return;
    } catch (...) {
      // No thread to spare: a worker already running takes the job in its turn; with none,
      // the job is given back to the caller as not started.
      if (pool.threads.empty()) {
        pool.queue.pop_back();
        std::lock_guard p(pending_mutex_);
        --pending_;
        throw;
      }
    }
  }
  pool.wake.notify_one();
}

void Executor::run_worker(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
    --pool.idle;
    if (pool.queue.empty()) return;  // stopping with nothing left
    auto job = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    {
      std::lock_guard p(pending_mutex_);
      if (--pending_ == 0) pending_done_.notify_all();
    }
    lock.lock();
  }
}

void Executor::parallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  // Helpers that start after the caller has finished find nothing to claim and never touch
  // `body`, which lives on the caller's stack; only the ones already at work are waited for.
  struct Share {
    const std::function<void(std::size_t)>* body;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable idle;
    unsigned working = 0;
    bool closed = false;
    void claim() {
      for (std::size_t k; (k = next.fetch_add(1)) < count;) {
        try {
          (*body)(k);
        } catch (...) {
        }
      }
    }
  };
  auto share = std::make_shared<Share>();
  share->body = &body;
  share->count = count;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      spawn_blocking([share] {
        {
          std::lock_guard lock(share->mutex);
          if (share->closed) return;
          ++share->working;
        }
        share->claim();
        std::lock_guard lock(share->mutex);
        if (--share->working == 0) share->idle.notify_all();
      });
    } catch (...) {
      break;  // fewer helpers: the caller does the rest
    }
  }
  share->claim();
  std::unique_lock lock(share->mutex);
  share->closed = true;
  share->idle.wait(lock, [&] { return share->working == 0; });
}

void Executor::drain() {
  std::unique_lock lock(pending_mutex_);
  pending_done_.wait(lock, [&] { return pending_ == 0; });
}

Executor& shared_executor() {
  static Executor* executor = new Executor();
  return *executor;
}

}  // namespace kobarin
