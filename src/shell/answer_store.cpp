/*
 * Holds answers in one map under random names until each is taken once. Both forms of put end in
 * keep, which leaves an entry's stream null for plain bytes; take and take_stream tell the two
 * kinds apart by that null. Expired entries go only when something is stored or taken, so
 * waiting() may still count some in between.
 */
#include "shell/answer_store.h"

#include <sys/random.h>

#include <algorithm>

namespace kobarin::shell {

std::optional<std::string> AnswerStore::put(std::string bytes, Clock::time_point now) {
  return keep(std::move(bytes), nullptr, now);
}

std::optional<std::string> AnswerStore::put(std::shared_ptr<AnswerStream> stream, Clock::time_point now) {
  // A null stream would be stored as an empty byte answer.
  if (!stream) return std::nullopt;
  return keep({}, std::move(stream), now);
}

std::optional<std::string> AnswerStore::keep(std::string bytes, std::shared_ptr<AnswerStream> stream,
                                             Clock::time_point now) {
  unsigned char raw[16];
  std::size_t got = 0;
  // getrandom may fill less than asked, so the loop goes on from `got`; failing here leaves kept_
  // untouched.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string name;
  for (unsigned char c : raw) {
    name += digits[c >> 4];
    name += digits[c & 15];
  }
  drop_old(now);
  // With 16 waiting, one erase leaves 15 and the new entry makes 16 again.
  while (kept_.size() >= kMaxWaiting) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    kept_.erase(oldest);
  }
  kept_.emplace(name, Kept{std::move(bytes), std::move(stream), now});
  return name;
}

std::optional<std::string> AnswerStore::take(std::string_view name, Clock::time_point now) {
  drop_old(now);
  auto it = kept_.find(name);
  // A name that holds a stream stays in place for take_stream.
  if (it == kept_.end() || it->second.stream) return std::nullopt;
  std::string bytes = std::move(it->second.bytes);
  kept_.erase(it);
  return bytes;
}

std::shared_ptr<AnswerStream> AnswerStore::take_stream(std::string_view name, Clock::time_point now) {
  drop_old(now);
  auto it = kept_.find(name);
  if (it == kept_.end() || !it->second.stream) return nullptr;
  std::shared_ptr<AnswerStream> stream = std::move(it->second.stream);
  kept_.erase(it);
  return stream;
}

void AnswerStore::drop_old(Clock::time_point now) {
  std::erase_if(kept_, [now](const auto& item) { return now - item.second.at > kKeepFor; });
}

}  // namespace kobarin::shell
