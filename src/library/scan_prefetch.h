#pragma once
// Reading a scan's books ahead of it on a few threads (private to the scan).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "library/scan.h"

namespace kobarin {

// The scan still walks its books one by one, in order, and reports its progress as it goes;
// only the reading (the summary, an archive opened on a cache miss, and the tags) is shared:
// the scan reads its books from the front and the threads from the back until they meet,
// so the scan never waits for a thread that a busy machine keeps from running, except for
// the one book where they meet.
class BookPrefetch {
 public:
  struct Read {
    Summary summary;
    std::vector<uint8_t> tags;
    bool translation = false;  // a library book's translation exists
  };
  // The same reading with the summary as the cache shares it (never null), so that a warm
  // scan copies no summary on its way to the answer.
  struct SharedRead {
    std::shared_ptr<const StoredSummary> summary;
    std::vector<uint8_t> tags;
    bool translation = false;
  };
  // Whether a translation of that name exists.
  using TranslationTest = std::function<bool(const std::string& name)>;

  // Each book is first described (describe_cbz_file), so its size and time may be read once
  // it is taken. The first `library_books` files are library books, whose translation is
  // looked for with `translation_exists`. `files` must outlive this object. With `threads` 0
  // every book is read when taken.
  // With `summaries_later`, the threads leave the summaries out until summaries_ready() is
  // called, so that their file system reads overlap the loading of the summary cache; take()
  // then looks up those they left out itself.
  BookPrefetch(std::vector<CbzFile*> files, std::size_t library_books, TranslationTest translation_exists,
               unsigned threads, bool summaries_later = false);
  // Readers that wait for their books until start(): a scan that knows it has many books
  // starts them before it lists its folders, and they come up while it does. They run on the
  // shared executor's blocking pool; each reader hands the next one over, so the caller pays
  // for handing over one.
  explicit BookPrefetch(unsigned threads);
  // The books, as above; once, before the first take(). `more_threads` start now.
  void start(std::vector<CbzFile*> files, std::size_t library_books, TranslationTest translation_exists,
             bool summaries_later, unsigned more_threads = 0);
  ~BookPrefetch();
  BookPrefetch(const BookPrefetch&) = delete;
  BookPrefetch& operator=(const BookPrefetch&) = delete;

  // Book `i`'s reading; waits for it when a thread is still at it. Each index is taken once.
  Read take(std::size_t i);
  SharedRead take_shared(std::size_t i);

  // The summary cache is loaded: the threads may look books up from now on.
  void summaries_ready() { summaries_ready_.store(true, std::memory_order_release); }

  // How many threads a scan of `books` books uses: none below kManyBooks.
  static unsigned threads_for(std::size_t books);
  static constexpr std::size_t kManyBooks = 32;

 private:
  // `name` is scratch space for the translation's name, kept by the caller across books.
  SharedRead read(std::size_t i, std::string& name);
  static std::shared_ptr<const StoredSummary> summary_of(const CbzFile& file);
  void start_threads(unsigned threads);
  void spawn(std::size_t k);
  void work();

  // The readers at work. A reader the executor starts only after this object gave up on its
  // readers finds the crew closed and leaves without touching it; the destructor waits for
  // the ones already at work.
  struct Crew {
    std::mutex mutex;
    std::condition_variable idle;
    unsigned working = 0;
    bool closed = false;
  };

  std::vector<CbzFile*> files_;
  std::size_t library_books_;
  TranslationTest translation_exists_;
  // Slot i is written by the one reader that claimed book i in state_[i] and then published
  // there; a book claimed, read and taken costs no lock.
  enum : uint8_t { kFree, kClaimed, kDone };
  std::vector<SharedRead> done_;
  std::unique_ptr<std::atomic<uint8_t>[]> state_;
  std::atomic<int64_t> back_{0};  // the threads' next book from the back, plus one
  std::atomic<bool> stop_{false};
  std::atomic<bool> summaries_ready_{false};
  std::mutex mutex_;  // for the sleep of take() and its wake-up, and the readers' start
  std::condition_variable wake_;
  std::condition_variable started_wake_;  // the books are given, or the readers are to stop
  bool started_ = false;        // under mutex_
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::atomic<std::size_t> waiting_for_{kNobody};  // the book take() sleeps for
  std::string take_name_;  // take()'s scratch space, for the books it reads itself
  unsigned readers_ = 0;   // how many readers were asked for; set once, before the first starts
  std::shared_ptr<Crew> crew_ = std::make_shared<Crew>();
};

}  // namespace kobarin
