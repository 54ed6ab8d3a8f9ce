/*
 * Passes bytes from writer to reader through a queue of pieces under one mutex. append, finish and
 * fail change the state under the lock, then call woken once it is released. Whichever of finish
 * and fail comes first settles the ending.
 */
#include "shell/answer_stream.h"

#include <algorithm>
#include <cstring>

namespace kobarin::shell {

void AnswerStream::woken() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs unlocked: a wake that calls read would otherwise lock mutex_ twice.
    // The copy may still run after when_ready has replaced it.
    wake = wake_;
  }
  if (wake) wake();
}

void AnswerStream::append(std::string bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || failed_) return;
    pieces_.push_back(std::move(bytes));
  }
  woken();
}

void AnswerStream::finish() {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    finished_ = true;
  }
  woken();
}

void AnswerStream::fail() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    failed_ = true;
    pieces_.clear();
    front_at_ = 0;
  }
  woken();
}

AnswerStream::Read AnswerStream::read(char* into, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (failed_) return {Got::Failed};
  if (pieces_.empty()) return {finished_ ? Got::End : Got::Waiting};
  std::size_t copied = 0;
  // With "abc" and "de" queued, a size of 4 copies "abcd" and leaves front_at_ at 1.
  while (copied < size && !pieces_.empty()) {
    const std::string& front = pieces_.front();
    const std::size_t n = std::min(size - copied, front.size() - front_at_);
    std::memcpy(into + copied, front.data() + front_at_, n);
    copied += n;
    front_at_ += n;
    if (front_at_ == front.size()) {
      pieces_.pop_front();
      front_at_ = 0;
    }
  }
  return {Got::Bytes, copied};
}

void AnswerStream::when_ready(std::function<void()> wake) {
  bool now;
  {
    std::lock_guard lock(mutex_);
    wake_ = wake;
    // Checked under the lock that stores the callback, so a piece added in between is not missed.
    now = ready();
  }
  if (now && wake) wake();
}

}  // namespace kobarin::shell
