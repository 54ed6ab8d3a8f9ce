/*
 * Passes named events from the threads that push them to one drain that takes them in batches,
 * with a single mutex over the queue, the wake flag and the push counter. A push that returns true
 * obliges its caller to schedule a drain. The drain must go on taking until nothing remains, since
 * only then can a push ask for a wake-up again.
 */
#include "shell/event_queue.h"

#include "core/app.h"
#include "core/json.h"

namespace kobarin::shell {

bool EventQueue::push(std::string name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  const uint64_t seq = ++pushed_;
  // Only the newest waiting event is replaced, so no event overtakes another of another name.
  if (!queue_.empty() && queue_.back().name == name && is_progress(name)) {
    queue_.back().payload_json = std::move(payload_json);
    // The merged event takes the newer number, so numbers still rise from front to back.
    queue_.back().seq = seq;
  } else {
    queue_.push_back({std::move(name), std::move(payload_json), seq});
  }
  if (awake_) return false;
  awake_ = true;
  return true;
}

uint64_t EventQueue::mark() {
  std::lock_guard lock(mutex_);
  return pushed_;
}

std::size_t EventQueue::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::vector<QueuedEvent> EventQueue::take(std::size_t max, bool& more) {
  std::lock_guard lock(mutex_);
  std::vector<QueuedEvent> batch;
  while (!queue_.empty() && batch.size() < max) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  more = !queue_.empty();
  if (!more) awake_ = false;
  return batch;
}

bool EventQueue::is_progress(std::string_view name) { return is_progress_event(name); }

std::string EventQueue::to_json_array(const std::vector<QueuedEvent>& batch) {
  std::string out = "[";
  for (const auto& e : batch) {
    if (out.size() > 1) out += ',';
    out += '[';
    out += to_compact_json(Json(e.name));
    out += ',';
    out += e.payload_json.empty() ? "null" : e.payload_json;
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace kobarin::shell
