#include "library/scan_prefetch.h"

#include <algorithm>

#include "library/lang.h"
#include "library/tags.h"

namespace kobarin {

namespace {

const std::shared_ptr<const Summary>& no_summary() {
  static const auto empty = std::make_shared<const Summary>();
  return empty;
}

}  // namespace

unsigned BookPrefetch::threads_for(std::size_t books) {
  // A small library is read faster than threads start; a large one gains little beyond a
  // few threads, which would only compete with the rest of the application.
  if (books < 32) return 0;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(6u, cores);
}

BookPrefetch::BookPrefetch(std::vector<CbzFile*> files, std::size_t library_books,
                           TranslationTest translation_exists, unsigned threads, bool summaries_later)
    : files_(std::move(files)),
      library_books_(library_books),
      translation_exists_(std::move(translation_exists)),
      done_(files_.size()),
      ready_(new std::atomic<bool>[files_.size()]),
      summaries_ready_(!summaries_later) {
  for (std::size_t i = 0; i < files_.size(); ++i) ready_[i].store(false, std::memory_order_relaxed);
  for (unsigned t = 0; t < threads; ++t) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      break;  // fewer threads, or none: take() then reads the books itself
    }
  }
}

BookPrefetch::~BookPrefetch() {
  stop_.store(true);
  for (auto& t : threads_) t.join();
}

BookPrefetch::SharedRead BookPrefetch::read(std::size_t i, std::string& name) {
  CbzFile& file = *files_[i];
  SharedRead out;
  // Nothing one book does may end the scan or the thread: a failure is an empty reading.
  try {
    describe_cbz_file(file);
  } catch (...) {
  }
  try {
    out.tags = tag_colors(file.path);
  } catch (...) {
    out.tags.clear();
  }
  if (i < library_books_ && translation_exists_) {
    try {
      translated_name_into(file.name, name);
      out.translation = translation_exists_(name);
    } catch (...) {
      out.translation = false;
    }
  }
  // Before the cache is loaded the summary is left to take().
  if (summaries_ready_.load(std::memory_order_acquire)) out.summary = summary_of(file);
  return out;
}

std::shared_ptr<const Summary> BookPrefetch::summary_of(const CbzFile& file) {
  try {
    return cbz_summary_shared(file.path, file.size, file.mtime);
  } catch (...) {
    return no_summary();
  }
}

void BookPrefetch::work() {
  // Books are claimed a few at a time, so the threads meet at the counter less often.
  constexpr std::size_t kClaim = 8;
  const std::size_t count = files_.size();
  std::string name;
  std::size_t at = 0, last = 0;
  auto publish = [this](std::size_t book) {
    ready_[book].store(true);
    // Waking the scan only when it sleeps on this very book keeps a fast, cache-served scan
    // from paying a wake-up per book. The store above and the scan's own store of the book it
    // waits for are both sequentially consistent, so one of the two sides sees the other.
    if (waiting_for_.load() == book) {
      std::lock_guard lock(mutex_);
      wake_.notify_one();
    }
  };
  try {
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) return;
      at = next_.fetch_add(kClaim);
      if (at >= count) return;
      last = std::min(count, at + kClaim);
      for (; at < last; ++at) {
        done_[at] = read(at, name);
        publish(at);
      }
    }
  } catch (...) {
    // The books this thread claimed but couldn't read count as unreadable, so the scan
    // never waits for them in vain.
    for (; at < last; ++at) {
      try {
        publish(at);
      } catch (...) {
        ready_[at].store(true);
      }
    }
  }
}

BookPrefetch::SharedRead BookPrefetch::take_shared(std::size_t i) {
  // No thread has it (there are none, or they stopped): read it here, and claim it so that
  // no thread reads it again.
  SharedRead r;
  std::size_t unclaimed = next_.load();
  bool mine = false;
  while (!mine && unclaimed <= i) mine = next_.compare_exchange_weak(unclaimed, i + 1);
  if (mine) {
    r = read(i, take_name_);
  } else {
    if (!ready_[i].load()) {
      std::unique_lock lock(mutex_);
      waiting_for_.store(i);
      wake_.wait(lock, [&] { return ready_[i].load(); });
      waiting_for_.store(kNobody);
    }
    r = std::move(done_[i]);
  }
  if (!r.summary) r.summary = summary_of(*files_[i]);
  return r;
}

BookPrefetch::Read BookPrefetch::take(std::size_t i) {
  SharedRead r = take_shared(i);
  return Read{*r.summary, std::move(r.tags), r.translation};
}

}  // namespace kobarin
