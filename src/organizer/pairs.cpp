// Similar names through an inverted index with prefix filtering: a pair whose Dice coefficient
// reaches 0.8 shares so many trigrams that each of the two must hold one of them among its
// rarest third. Only those rarest trigrams are indexed, so a trigram that half the library
// shares (" vo", "vol") never leads to a comparison, and the number of pairs looked at grows
// with the library rather than with its square. The survivors are counted exactly.

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "organizer/decisions.h"
#include "organizer/organizer.h"

namespace kobarin::organizer {
namespace {

// The fewest trigrams a set of n can share with any partner at the threshold: a partner needs
// at least 2n/3 trigrams of its own and the pair 0.4 x (n + m) in common. Rounded down, which
// only makes the prefix longer than it has to be, never shorter.
std::size_t min_overlap(std::size_t n) { return (2 * n) / 3; }

std::size_t prefix_length(std::size_t n) { return std::min(n, n - min_overlap(n) + 1); }

std::size_t common_count(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::size_t c = 0;
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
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
  // Books in ascending order under each trigram of their prefix.
  std::vector<std::vector<uint32_t>> index(order.size());
  for (std::size_t b = 0; b < n; ++b) {
    std::size_t p = prefix_length(sets[b].size());
    for (std::size_t k = 0; k < p; ++k) index[sets[b][k]].push_back(static_cast<uint32_t>(b));
  }

  std::vector<SimilarPair> out;
  std::vector<uint32_t> seen(n, UINT32_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = sets[i];
    const std::size_t na = a.size(), p = prefix_length(na);
    for (std::size_t k = 0; k < p; ++k) {
      const auto& books = index[a[k]];
      for (auto it = std::upper_bound(books.begin(), books.end(), static_cast<uint32_t>(i)); it != books.end(); ++it) {
        uint32_t j = *it;
        if (seen[j] == i) continue;
        seen[j] = static_cast<uint32_t>(i);
        const std::size_t nb = sets[j].size();
        // A set of m can't reach the threshold with one of n unless 2/3 <= m/n <= 3/2.
        if (3 * nb + 3 < 2 * na || 3 * na + 3 < 2 * nb) continue;
        std::size_t c = common_count(a, sets[j]);
        double similarity = 2.0 * static_cast<double>(c) / static_cast<double>(na + nb);
        if (similarity >= kMinSimilarity) out.push_back({i, j, similarity});
      }
    }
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
