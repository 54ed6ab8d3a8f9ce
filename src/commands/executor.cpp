/*
 * Runs jobs on two thread pools that grow on demand up to their limits, plus a serial lane that
 * borrows one thread of the blocking pool. A job goes through push(), which counts it as pending
 * and queues it, then through run_worker(), which runs it and takes it off the count that drain()
 * waits for. The lane keeps its own queue, and one pool job empties it.
 */
#include "commands/executor.h"

#include <algorithm>

namespace kobarin {

Executor::Executor(unsigned workers) {
  // hardware_concurrency() may report 0, which gives 2 threads here; 8 cores give 8, and an
  // explicit 1 stays 1.
  tasks_.limit = workers ? workers : std::max(2u, std::thread::hardware_concurrency());
  blocking_.limit = 512;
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
    // The running lane looks at its queue again after the current job, so it will find this work
    // without a second worker, which would break the one-at-a-time rule.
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
        // Cleared under the same lock as the check for emptiness; otherwise work added in between
        // would see a running lane and never be started.
        serial_running_ = false;
        return;
      }
      job = std::move(serial_.front());
      serial_.pop_front();
    }
    // An exception leaving this loop would keep serial_running_ set with nobody running the lane,
    // and later work would only pile up.
    try {
      job();
    } catch (...) {
    }
  }
}

void Executor::push(Pool& pool, std::function<void()> job) {
  {
    // Counted before the job is queued, so a fast worker can't take the unsigned count below zero
    // and drain() can't miss a job that is already waiting.
    std::lock_guard lock(pending_mutex_);
    ++pending_;
  }
  std::lock_guard lock(pool.mutex);
  pool.queue.push_back(std::move(job));
  if (pool.idle == 0 && pool.threads.size() < pool.limit)
    pool.threads.emplace_back([this, &pool] { run_worker(pool); });
  else
    pool.wake.notify_one();
}

void Executor::run_worker(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return stopping_ || !pool.queue.empty(); });
    --pool.idle;
    // Stopping alone doesn't end a worker: jobs still queued are run first.
    if (pool.queue.empty()) return;  // stopping with nothing left
    auto job = std::move(pool.queue.front());
    pool.queue.pop_front();
    // The job runs without the pool's mutex, so other workers can go on and the job may itself
    // push to this pool.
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

// Must not be called from a job of this executor: that job stays in the count until it returns, so
// the wait would never end.
void Executor::drain() {
  std::unique_lock lock(pending_mutex_);
  pending_done_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace kobarin
