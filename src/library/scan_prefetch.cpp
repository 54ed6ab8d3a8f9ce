#include "library/scan_prefetch.h"

#include <algorithm>
#include <thread>

#include "core/executor.h"
#include "library/lang.h"
#include "library/tags.h"

namespace kobarin {

namespace {

const std::shared_ptr<const StoredSummary>& no_summary() {
  static const auto empty = std::make_shared<const StoredSummary>("", Summary{});
  return empty;
}

}  // namespace

unsigned BookPrefetch::threads_for(std::size_t books) {
  // A small library is read faster than threads start; a large one gains little beyond a
  // few threads, which would only compete with the rest of the application.
  if (books < kManyBooks) return 0;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(6u, cores);
}

BookPrefetch::BookPrefetch(std::vector<CbzFile*> files, std::size_t library_books,
                           TranslationTest translation_exists, unsigned threads, bool summaries_later)
    : BookPrefetch(0) {
  start(std::move(files), library_books, std::move(translation_exists), summaries_later, threads);
}

BookPrefetch::BookPrefetch(unsigned threads) { start_threads(threads); }

void BookPrefetch::start(std::vector<CbzFile*> files, std::size_t library_books,
                         TranslationTest translation_exists, bool summaries_later, unsigned more_threads) {
  {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
    library_books_ = library_books;
    translation_exists_ = std::move(translation_exists);
    done_ = std::vector<SharedRead>(files_.size());
    state_.reset(new std::atomic<uint8_t>[files_.size()]);
    for (std::size_t i = 0; i < files_.size(); ++i) state_[i].store(kFree, std::memory_order_relaxed);
    back_.store(static_cast<int64_t>(files_.size()));
    summaries_ready_.store(!summaries_later);
    started_ = true;
  }
  started_wake_.notify_all();
  if (more_threads) start_threads(more_threads);
}

void BookPrefetch::start_threads(unsigned threads) {
  if (threads == 0) return;
  {
    std::lock_guard lock(mutex_);
    // Only one set of readers is started: either here or in start(), never both.
    if (readers_) return;
    readers_ = threads;
  }
  spawn(0);
}

void BookPrefetch::spawn(std::size_t k) {
  try {
    shared_executor().spawn_blocking([this, crew = crew_, k] {
      {
        std::lock_guard lock(crew->mutex);
        if (crew->closed) return;
        ++crew->working;
      }
      if (k + 1 < readers_) spawn(k + 1);
      work();
      std::lock_guard lock(crew->mutex);
      if (--crew->working == 0) crew->idle.notify_all();
    });
  } catch (...) {
    // Fewer readers, or none: take() then reads the books itself.
  }
}

BookPrefetch::~BookPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  started_wake_.notify_all();
  std::unique_lock lock(crew_->mutex);
  crew_->closed = true;
  crew_->idle.wait(lock, [this] { return crew_->working == 0; });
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

std::shared_ptr<const StoredSummary> BookPrefetch::summary_of(const CbzFile& file) {
  try {
    return cbz_summary_stored(file.path, file.size, file.mtime);
  } catch (...) {
    return no_summary();
  }
}

void BookPrefetch::work() {
  std::string name;
  std::size_t at = 0;
  bool holding = false;  // a book claimed and not yet published
  auto publish = [this](std::size_t book) {
    state_[book].store(kDone);
    // Waking the scan only when it sleeps on this very book keeps a fast, cache-served scan
    // from paying a wake-up per book. The store above and the scan's own store of the book it
    // waits for are both sequentially consistent, so one of the two sides sees the other.
    if (waiting_for_.load() == book) {
      std::lock_guard lock(mutex_);
      wake_.notify_one();
    }
  };
  {
    std::unique_lock lock(mutex_);
    started_wake_.wait(lock, [this] { return started_ || stop_.load(); });
  }
  try {
    for (;;) {
      if (stop_.load(std::memory_order_relaxed)) return;
      int64_t next = back_.fetch_sub(1);
      if (next <= 0) return;
      at = static_cast<std::size_t>(next - 1);
      uint8_t free = kFree;
      // Taken by the scan: it has reached the threads, and every book before is its own.
      if (!state_[at].compare_exchange_strong(free, kClaimed)) return;
      holding = true;
      done_[at] = read(at, name);
      holding = false;
      publish(at);
    }
  } catch (...) {
    // A book this thread claimed but couldn't read is left to the scan's own lookup, so the
    // scan never waits for it in vain.
    if (holding) {
      try {
        publish(at);
      } catch (...) {
        state_[at].store(kDone);
      }
    }
  }
}

BookPrefetch::SharedRead BookPrefetch::take_shared(std::size_t i) {
  SharedRead r;
  uint8_t free = kFree;
  if (state_[i].compare_exchange_strong(free, kClaimed)) {
    r = read(i, take_name_);
  } else {
    if (state_[i].load() != kDone) {
      std::unique_lock lock(mutex_);
      waiting_for_.store(i);
      wake_.wait(lock, [&] { return state_[i].load() == kDone; });
      waiting_for_.store(kNobody);
    }
    r = std::move(done_[i]);
  }
  if (!r.summary) r.summary = summary_of(*files_[i]);
  return r;
}

BookPrefetch::Read BookPrefetch::take(std::size_t i) {
  SharedRead r = take_shared(i);
  return Read{r.summary->summary(), std::move(r.tags), r.translation};
}

}  // namespace kobarin
