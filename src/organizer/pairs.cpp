// Similar names through an inverted index with prefix and position filtering (the PPJoin
// method): a pair whose Dice coefficient reaches 0.8 shares so many trigrams that each of the
// two holds some of them among its rarest few. Books are taken from the fewest trigrams to the
// most; each probes the index with its rarest third and is then indexed under its rarest
// fifth (every later partner is at least as large, which asks for more in common). A candidate
// is dropped as soon as the trigrams left on either side can no longer make up the overlap, and
// the survivors are counted exactly. So a trigram that half the library shares (" vo", "vol")
// never leads to a comparison by itself. Names are written in a small alphabet, so every
// trigram grows common in a large enough library and some growth beyond the linear remains;
// bench/review_timing.cpp measures it, and the loop over every pair it replaces.

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "organizer/decisions.h"
#include "organizer/organizer.h"

namespace kobarin::organizer {
namespace {

// Two sets that share at least t trigrams share at least k of their first n - t + k (in one
// global order), so a pair is counted only when its prefixes meet k times: a few common
// trigrams that many names have are no longer enough. Prefix lengths are rounded to be longer
// than the bound, never shorter, so no pair is missed.
constexpr std::size_t kMeetings = 3;
// Probing (partners no larger): an overlap of at least 2n/3 is needed.
std::size_t probe_prefix_bound(std::size_t n) { return n - (2 * n) / 3 + kMeetings; }
// Indexed (partners no smaller): at least 4n/5.
std::size_t index_prefix_bound(std::size_t n) { return n - (4 * n) / 5 + kMeetings; }
std::size_t probe_prefix(std::size_t n) { return std::min(n, probe_prefix_bound(n)); }
std::size_t index_prefix(std::size_t n) { return std::min(n, index_prefix_bound(n)); }

// The overlap a pair of sizes n and m needs, rounded down.
std::size_t needed(std::size_t n, std::size_t m) { return (2 * (n + m)) / 5; }

// When both prefixes are whole sets, they meet as often as the sets share trigrams, which for
// tiny sets can be fewer than kMeetings; a whole set against a cut prefix still meets kMeetings times.
std::size_t meetings_needed(std::size_t probing, std::size_t indexed) {
  if (probe_prefix_bound(probing) <= probing || index_prefix_bound(indexed) <= indexed) return kMeetings;
  return std::max<std::size_t>(1, std::min(kMeetings, needed(probing, indexed)));
}

// The number of trigrams two sets share, or fewer once it is clear they can't share `needed`.
std::size_t common_count(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, std::size_t needed) {
  std::size_t c = 0;
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (c + static_cast<std::size_t>(std::min(a.end() - i, b.end() - j)) < needed) break;
    if (*i < *j) ++i;
    else if (*j < *i) ++j;
    else ++c, ++i, ++j;
  }
  return c;
}

}  // namespace

std::vector<SimilarPair> similar_pairs(const std::vector<std::vector<uint64_t>>& trigram_sets) {
  const std::size_t n = trigram_sets.size();
  // Trigram ids by how rare they are: the rarest first.
  std::unordered_map<uint64_t, uint32_t> id_of;
  std::vector<uint32_t> frequency;
  for (const auto& set : trigram_sets)
    for (uint64_t code : set) {
      auto [it, fresh] = id_of.try_emplace(code, static_cast<uint32_t>(frequency.size()));
      if (fresh) frequency.push_back(0);
      ++frequency[it->second];
    }
  std::vector<uint32_t> order(frequency.size());
  for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
  });
  std::vector<uint32_t> rank(order.size());
  for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;

  std::vector<std::vector<uint32_t>> sets(n);
  for (std::size_t b = 0; b < n; ++b) {
    sets[b].reserve(trigram_sets[b].size());
    for (uint64_t code : trigram_sets[b]) sets[b].push_back(rank[id_of[code]]);
    std::sort(sets[b].begin(), sets[b].end());
  }
  std::vector<uint32_t> size_of(n);
  for (std::size_t b = 0; b < n; ++b) size_of[b] = static_cast<uint32_t>(sets[b].size());
  std::vector<uint32_t> by_size(n);
  for (uint32_t b = 0; b < n; ++b) by_size[b] = b;
  std::stable_sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) { return sets[a].size() < sets[b].size(); });

  // A posting carries its book's size, so the filters never reach into the book's set.
  struct Posting {
    uint32_t book;
    uint32_t position;
    uint32_t size;
  };
  std::vector<std::vector<Posting>> index(order.size());
  // Books come in ascending size, so a posting too small for this book is too small for every
  // later one: each list keeps where its useful part starts.
  std::vector<uint32_t> start(order.size(), 0);
  // Per candidate: trigrams matched so far, or kDropped once it can't reach the threshold.
  constexpr uint32_t kDropped = UINT32_MAX;
  std::vector<uint32_t> overlap(n, 0);
  std::vector<uint32_t> touched;
  std::vector<SimilarPair> out;
  for (uint32_t x : by_size) {
    const auto& a = sets[x];
    const std::size_t nx = a.size();
    touched.clear();
    for (std::size_t px = 0; px < probe_prefix(nx); ++px) {
      const auto& list = index[a[px]];
      uint32_t& first = start[a[px]];
      while (first < list.size() && 3 * std::size_t{list[first].size} + 3 < 2 * nx) ++first;
      for (std::size_t k = first; k < list.size(); ++k) {
        const Posting& post = list[k];
        const uint32_t y = post.book;
        const std::size_t ny = post.size;
        uint32_t& count = overlap[y];
        if (count == kDropped) continue;
        if (count == 0) touched.push_back(y);
        const std::size_t rest = std::min(nx - px - 1, ny - post.position - 1);
        if (count + 1 + rest < needed(nx, ny)) count = kDropped;
        else ++count;
      }
    }
    for (uint32_t y : touched) {
      const std::size_t ny = size_of[y];
      const bool candidate = overlap[y] != kDropped && overlap[y] >= meetings_needed(nx, ny);
      overlap[y] = 0;
      if (!candidate) continue;
      const std::size_t c = common_count(a, sets[y], needed(nx, ny));
      const double similarity = 2.0 * static_cast<double>(c) / static_cast<double>(nx + ny);
      if (similarity >= kMinSimilarity) out.push_back({std::min<std::size_t>(x, y), std::max<std::size_t>(x, y), similarity});
    }
    for (std::size_t px = 0; px < index_prefix(nx); ++px) index[a[px]].push_back({x, static_cast<uint32_t>(px), static_cast<uint32_t>(nx)});
  }
  return out;
}

std::vector<SimilarPair> name_pairs(const std::vector<NamedBook>& books, const std::set<std::string>& different) {
  std::vector<std::vector<uint64_t>> sets;
  sets.reserve(books.size());
  for (const auto& b : books) sets.push_back(trigram_codes(name_key(b.file)));
  std::vector<SimilarPair> kept;
  for (const auto& pair : similar_pairs(sets)) {
    const NamedBook& a = books[pair.i];
    const NamedBook& b = books[pair.j];
    if (a.lang != b.lang) continue;
    if (different.count(pair_key(a.file, b.file))) continue;
    kept.push_back(pair);
  }
  std::stable_sort(kept.begin(), kept.end(), [&](const SimilarPair& x, const SimilarPair& y) {
    const std::string& xa = books[x.i].file;
    const std::string& ya = books[y.i].file;
    if (xa != ya) return xa < ya;
    return books[x.j].file < books[y.j].file;
  });
  return kept;
}

}  // namespace kobarin::organizer
