#pragma once
// How many cbz:// requests are served at once. A page is read on the executor's task pool, at
// most `reading` at a time, and its body stays counted until the web process has taken it (the
// shell lets its hold go then): no new read starts while `held` bodies or `held_bytes` bytes
// are alive. Requests past the bound
// wait in order, and nothing blocks a thread while they wait.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/executor.h"

namespace kobarin::shell {

class PageGate {
 public:
  struct Limits {
    unsigned reading;
    unsigned held;
    std::size_t held_bytes;
  };
  // One body's place in the count, from the start of its read until it is destroyed.
  class Hold {
   public:
    // The body's size, once it is known.
    void weigh(std::size_t bytes);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    friend class PageGate;
    struct State;
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
    std::size_t bytes_ = 0;
  };
  // Runs with the body's hold; a null hold means no thread could be had, and the request is
  // to be answered as busy.
  using Work = std::function<void(std::shared_ptr<Hold>)>;

  PageGate(Executor& executor, Limits limits);
  // The application's bounds: reads leave one thread of the task pool to the commands, and
  // the bodies alive stay a small part of the memory.
  static Limits limits_for(const Executor& executor);
  PageGate(const PageGate&) = delete;
  PageGate& operator=(const PageGate&) = delete;

  void submit(Work work);

  struct Counts {
    unsigned reading = 0;
    unsigned held = 0;
    std::size_t held_bytes = 0;
    std::size_t waiting = 0;
  };
  Counts counts() const;

 private:
  static void pump(const std::shared_ptr<Hold::State>& state);
  std::shared_ptr<Hold::State> state_;
};

}  // namespace kobarin::shell
