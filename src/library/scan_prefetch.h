#pragma once
// Reading a scan's books ahead of it on a few threads (private to the scan).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "library/scan.h"

namespace kobarin {

// The scan still walks its books one by one, in order, and reports its progress as it goes;
// only the reading (the summary, an archive opened on a cache miss, and the tags) is done
// ahead, so a cold library costs about the time of its slowest thread rather than the sum.
class BookPrefetch {
 public:
  struct Read {
    Summary summary;
    std::vector<uint8_t> tags;
    bool translation = false;  // a library book's translation exists
  };
  // Whether a translation of that name exists.
  using TranslationTest = std::function<bool(const std::string& name)>;

  // Each book is first described (describe_cbz_file), so its size and time may be read once
  // it is taken. The first `library_books` files are library books, whose translation is
  // looked for with `translation_exists`. `files` must outlive this object. With `threads` 0
  // every book is read when taken.
  BookPrefetch(std::vector<CbzFile*> files, std::size_t library_books, TranslationTest translation_exists,
               unsigned threads);
  ~BookPrefetch();
  BookPrefetch(const BookPrefetch&) = delete;
  BookPrefetch& operator=(const BookPrefetch&) = delete;

  // Book `i`'s reading; waits for it when a thread is still at it. Each index is taken once.
  Read take(std::size_t i);

  // How many threads a scan of `books` books uses.
  static unsigned threads_for(std::size_t books);

 private:
  Read read(std::size_t i);
  void work();

  std::vector<CbzFile*> files_;
  std::size_t library_books_;
  TranslationTest translation_exists_;
  std::vector<std::optional<Read>> done_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t next_ = 0;  // under mutex_
  bool stop_ = false;     // under mutex_
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::size_t waiting_for_ = kNobody;  // under mutex_: the book take() waits for
  std::vector<std::thread> threads_;
};

}  // namespace kobarin
