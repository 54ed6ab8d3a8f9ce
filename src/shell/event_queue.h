#pragma once
// Events on their way to the page. Any thread pushes; the main thread takes them in batches.
// Only the push that finds the queue idle asks for a wake-up, so a burst of events costs one
// hop to the main thread, and the order of pushes is the order of delivery.
// A progress event that is still waiting when the next one of its name comes is replaced by it:
// only the newest count means anything to the page, and a scan of a large library sends
// hundreds of them while one batch is on its way.
// Every push is numbered, so an answer to the page can wait for the events sent before it: a
// download's last progress must not arrive after the download's answer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kobarin::shell {

struct QueuedEvent {
  std::string name;
  std::string payload_json;
  uint64_t seq = 0;  // the number of the push that put this payload here
};

class EventQueue {
 public:
  // True when the caller must wake the main thread (no wake-up is pending).
  bool push(std::string name, std::string payload_json);
  // The number of pushes so far: the events an answer sent now must not overtake.
  uint64_t mark();
  // How many events wait to be taken.
  std::size_t waiting();
  // Up to `max` events, oldest first. When this empties the queue the next push wakes again;
  // `more` tells whether events remain.
  std::vector<QueuedEvent> take(std::size_t max, bool& more);
  // The batch as the page's deliverer reads it: [[name, payload], ...].
  static std::string to_json_array(const std::vector<QueuedEvent>& batch);
  // Events whose newer payload makes an older one of the same name worthless.
  static bool is_progress(std::string_view name);

 private:
  std::mutex mutex_;
  std::deque<QueuedEvent> queue_;
  bool awake_ = false;
  uint64_t pushed_ = 0;
};

}  // namespace kobarin::shell
