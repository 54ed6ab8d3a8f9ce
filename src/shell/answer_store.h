#pragma once
// Long answers the page fetches by address instead of receiving them as a value: a value is
// copied into the engine's strings in this process, serialized, and rebuilt in the page's,
// where the bytes of a scheme answer are handed over as they are. Plain C++, tested without a
// window; used on the main thread only.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/answer_stream.h"

namespace kobarin::shell {

// Where the page fetches an answer: this, then its name.
inline constexpr std::string_view kAnswerAddress = "kobarin://app/answer/";
inline constexpr std::string_view kAnswerPath = "/answer/";

class AnswerStore {
 public:
  using Clock = std::chrono::steady_clock;
  // An answer not fetched within this time is dropped (its page went away meanwhile), and no
  // more than this many wait at once: the oldest goes first.
  static constexpr auto kKeepFor = std::chrono::seconds(60);
  static constexpr std::size_t kMaxWaiting = 16;

  // Keeps `bytes` under a new name: 32 hex digits from the system's random source, so no other
  // page can guess it. None when the random source fails.
  std::optional<std::string> put(std::string bytes, Clock::time_point now = Clock::now());
  // The bytes kept under `name`, once: taking them forgets them.
  std::optional<std::string> take(std::string_view name, Clock::time_point now = Clock::now());
  // The same for an answer still being written: kept under a name of its own until a page
  // begins to read it, counted and dropped like the others.
  std::optional<std::string> put(std::shared_ptr<AnswerStream> stream, Clock::time_point now = Clock::now());
  std::shared_ptr<AnswerStream> take_stream(std::string_view name, Clock::time_point now = Clock::now());
  std::size_t waiting() const { return kept_.size(); }

 private:
  std::optional<std::string> keep(std::string bytes, std::shared_ptr<AnswerStream> stream, Clock::time_point now);
  void drop_old(Clock::time_point now);
  struct Kept {
    std::string bytes;
    std::shared_ptr<AnswerStream> stream;  // instead of the bytes
    Clock::time_point at;
  };
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace kobarin::shell
