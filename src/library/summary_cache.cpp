#include <sys/stat.h>

#include "library/summaries.h"

namespace kobarin {

SummariesCell SUMMARIES;
std::atomic<bool> SUMMARIES_CHANGED{false};

namespace {
std::atomic<uint64_t> g_computed{0};
}

SummaryCache& SummariesCell::get_or_create(const std::function<StoredSummaryMap()>& initial) {
  std::call_once(once_, [&] {
    // Never freed: worker threads may still look books up while the process ends.
    auto* cache = new SummaryCache;
    cache->map = initial();
    cache_.store(cache, std::memory_order_release);
  });
  return *cache_.load(std::memory_order_acquire);
}

void load_summaries(const fs::path& index_file) {
  SUMMARIES.get_or_create([&]() -> StoredSummaryMap {
    try {
      auto text = read_file(index_file);
      if (!text) return {};
      auto map = parse_stored_summary_index(std::move(*text));
      return map ? std::move(*map) : StoredSummaryMap{};
    } catch (...) {
      return {};
    }
  });
}

void save_summaries(const fs::path& index_file, const std::function<bool(std::string_view)>& known_to_exist) {
  if (!SUMMARIES_CHANGED.exchange(false)) return;
  SummaryCache* cache = SUMMARIES.get();
  if (!cache) return;
  try {
    std::lock_guard lock(cache->mutex);
    // A book that was renamed, moved or deleted is dropped; one that merely changed keeps
    // its old entry beside the new one until its path disappears.
    std::erase_if(cache->map, [&](const auto& item) {
      if (known_to_exist && known_to_exist(item.first.path)) return false;
      struct stat st;
      return ::stat(std::string(item.first.path).c_str(), &st) != 0;
    });
    auto text = summary_index_text(cache->map);
    if (!text) return;
    // The index is a cache: a file lost or cut short by a crash only means the books are read
    // again, so the scan's answer doesn't wait for the disk. A process that died between
    // writing its temporary file and renaming it left the file behind under a name no later
    // save reuses.
    if (write_file_atomic(index_file, *text, 0644, Flush::Skip)) remove_stale_temp_files(index_file);
  } catch (...) {
    // Saving is best effort: the previous index file stays in place.
  }
}

std::shared_ptr<const StoredSummary> cbz_summary_stored(const std::string& path, uint64_t size, uint64_t mtime) {
  SummaryCache& cache = SUMMARIES.get_or_create([] { return StoredSummaryMap{}; });
  {
    std::shared_lock lock(cache.mutex);
    auto it = cache.map.find(SummaryKeyView{path, size, mtime});
    if (it != cache.map.end()) return it->second;
  }
  auto stored = std::make_shared<const StoredSummary>(path, cbz_summary(fs::path(path)));
  g_computed.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(cache.mutex);
    store_summary(cache.map, size, mtime, stored);
  }
  SUMMARIES_CHANGED.store(true);
  return stored;
}

Summary cbz_summary_cached(const fs::path& path, uint64_t size, uint64_t mtime) {
  return cbz_summary_stored(path.native(), size, mtime)->summary();
}

uint64_t summaries_computed() { return g_computed.load(std::memory_order_relaxed); }

}  // namespace kobarin
