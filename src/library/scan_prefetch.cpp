#include "library/scan_prefetch.h"

#include <algorithm>

#include "library/lang.h"
#include "library/tags.h"

namespace kobarin {

unsigned BookPrefetch::threads_for(std::size_t books) {
  // A small library is read faster than threads start; a large one gains little beyond a
  // few threads, which would only compete with the rest of the application.
  if (books < 32) return 0;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(6u, cores);
}

BookPrefetch::BookPrefetch(std::vector<CbzFile*> files, std::size_t library_books,
                           TranslationTest translation_exists, unsigned threads)
    : files_(std::move(files)),
      library_books_(library_books),
      translation_exists_(std::move(translation_exists)),
      done_(files_.size()) {
  for (unsigned t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      break;  // fewer threads, or none: take() then reads the books itself
    }
  }
}

BookPrefetch::~BookPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  for (auto& t : threads_) t.join();
}

BookPrefetch::Read BookPrefetch::read(std::size_t i) {
  CbzFile& file = *files_[i];
  Read out;
  // Nothing one book does may end the scan or the thread: a failure is an empty reading.
  try {
    describe_cbz_file(file);
  } catch (...) {
  }
  try {
    out.summary = cbz_summary_cached(file.path, file.size, file.mtime);
  } catch (...) {
    out.summary = Summary{};
  }
  try {
    out.tags = tag_colors(file.path);
  } catch (...) {
    out.tags.clear();
  }
  if (i < library_books_ && translation_exists_) {
    try {
      out.translation = translation_exists_(translated_name(file.name));
    } catch (...) {
      out.translation = false;
    }
  }
  return out;
}

void BookPrefetch::work() {
  // Books are claimed a few at a time, so the threads meet at the lock less often.
  constexpr std::size_t kClaim = 8;
  std::size_t at = 0, last = 0;
  try {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_ || next_ >= files_.size()) return;
        at = next_;
        last = std::min(files_.size(), at + kClaim);
        next_ = last;
      }
      for (; at < last; ++at) {
        Read r = read(at);
        std::lock_guard lock(mutex_);
        done_[at] = std::move(r);
        // Waking the scan only when it waits for this very book keeps a fast, cache-served
        // scan from paying a wake-up per book.
        if (waiting_for_ == at) ready_.notify_one();
      }
    }
  } catch (...) {
    // The books this thread claimed but couldn't read count as unreadable, so the scan
    // never waits for them in vain.
    try {
      std::lock_guard lock(mutex_);
      for (; at < last; ++at)
        if (!done_[at]) done_[at].emplace();
      ready_.notify_all();
    } catch (...) {
    }
  }
}

BookPrefetch::Read BookPrefetch::take(std::size_t i) {
  std::unique_lock lock(mutex_);
  if (i >= next_) {
    // No thread has it (there are none, or they stopped): read it here, and claim it so
    // that no thread reads it again.
    next_ = i + 1;
    lock.unlock();
    return read(i);
  }
  waiting_for_ = i;
  ready_.wait(lock, [&] { return done_[i].has_value(); });
  waiting_for_ = kNobody;
  Read r = std::move(*done_[i]);
  done_[i].reset();
  return r;
}

}  // namespace kobarin
