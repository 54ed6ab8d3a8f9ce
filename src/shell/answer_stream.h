#pragma once
// An answer the page reads while its command still writes it: the command's thread adds the
// answer's pieces as they are made, and the reader (the window's thread) takes the bytes in
// order without ever waiting: it is told when there is more. An answer that ends with an
// error never reads as complete. Plain C++, tested without a window; thread-safe.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kobarin::shell {

class AnswerStream {
 public:
  // Adds bytes after the others; nothing after the end.
  void append(std::string bytes);
  // Every byte is in: the reader gets the rest and then the end.
  void finish();
  // The answer went wrong: the reader gets an error at once, so a part of the answer is never
  // taken for all of it.
  void fail();

  enum class Got { Bytes, Waiting, End, Failed };
  struct Read {
    Got got;
    std::size_t size = 0;  // bytes copied, for Bytes
  };
  // Copies up to `size` bytes into `into`: Waiting when there are none yet and the answer
  // goes on.
  Read read(char* into, std::size_t size);
  // Called, from the writer's thread and without the stream's lock, each time a Waiting read
  // would now give something else; at once when it already would. Replaces the one before.
  void when_ready(std::function<void()> wake);

 private:
  bool ready() const { return !pieces_.empty() || finished_ || failed_; }
  void woken();
  std::mutex mutex_;
  std::deque<std::string> pieces_;
  std::size_t front_at_ = 0;  // bytes of pieces_.front() already read
  bool finished_ = false, failed_ = false;
  std::function<void()> wake_;
};

}  // namespace kobarin::shell
