/*
 * Queues jobs and starts them on an executor in arrival order, while running jobs, live holds and
 * weighed bytes are all below their limits. A job may keep its Hold after returning, and what it
 * weighed counts until the Hold dies. Submitting, a job's return and a Hold's end each pump the
 * queue.
 */
#include "shell/page_gate.h"

#include <algorithm>
#include <utility>

namespace kobarin::shell {

struct PageGate::Hold::State {
  Executor* executor;
  Limits limits;
  mutable std::mutex mutex;
  std::deque<Work> waiting;
  Counts counts;  // all but `waiting`
};

PageGate::PageGate(Executor& executor, Limits limits) : state_(std::make_shared<Hold::State>()) {
  state_->executor = &executor;
  state_->limits = limits;
}

PageGate::Limits PageGate::limits_for(const Executor& executor) {
  // With 4 workers, 3 jobs may run and 12 holds may live; a single worker still gets one job.
  const unsigned reading = std::max(1u, executor.workers() - 1);
  return {reading, 4 * reading, std::size_t{256} << 20};
}

void PageGate::submit(Work work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.push_back(std::move(work));
  }
  pump(state_);
}

PageGate::Counts PageGate::counts() const {
  std::lock_guard lock(state_->mutex);
  Counts c = state_->counts;
  c.waiting = state_->waiting.size();
  return c;
}

void PageGate::pump(const std::shared_ptr<Hold::State>& state) {
  for (;;) {
    Work work;
    {
      std::lock_guard lock(state->mutex);
      auto& c = state->counts;
      const auto& l = state->limits;
      // Bytes are weighed only once a job has its hold, so their total can pass the limit; that
      // only stops further starts.
      if (state->waiting.empty() || c.reading >= l.reading || c.held >= l.held || c.held_bytes >= l.held_bytes)
        return;
      work = std::move(state->waiting.front());
      state->waiting.pop_front();
      ++c.reading;
      ++c.held;
    }
    std::shared_ptr<Hold> hold(new Hold(state));
    try {
      // `work` is copied, so the catch below can still call it.
      state->executor->spawn([state, work, hold = std::move(hold)]() mutable {
        try {
          work(std::move(hold));
        } catch (...) {
        }
        hold.reset();
        {
          std::lock_guard lock(state->mutex);
          --state->counts.reading;
        }
        pump(state);
      });
    } catch (...) {
      // The job, and the hold with it, are gone.
      {
        std::lock_guard lock(state->mutex);
        --state->counts.reading;
      }
      try {
        // A null hold means `work` runs on the pumping thread, uncounted.
        work(nullptr);
      } catch (...) {
      }
    }
  }
}

void PageGate::Hold::weigh(std::size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->counts.held_bytes += bytes;
  bytes_ += bytes;
}

PageGate::Hold::~Hold() {
  {
    std::lock_guard lock(state_->mutex);
    --state_->counts.held;
    state_->counts.held_bytes -= bytes_;
  }
  // Must follow the unlock: pump takes the same non-recursive mutex.
  pump(state_);
}

}  // namespace kobarin::shell
