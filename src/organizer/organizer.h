#pragma once
// The Organizer: books of a library that look like the same work twice (names nearly alike,
// covers alike or numbers equal), and books whose language tag contradicts ComicInfo. It only
// reports; the user's answers go through other commands.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/json.h"

namespace kobarin::organizer {

struct Finding {
  std::string kind;  // "dup", "maybe", "lang"
  std::string a;
  std::optional<std::string> b;  // none for "lang"
  std::vector<std::string> why;
  std::optional<std::string> fix;  // "lang" only: the suggested name without ".cbz"
};
Json to_json(const Finding& finding);

// The name compared: extension and language tags gone, lower case, words of letters and digits.
std::string name_key(std::string_view file_name);
// The distinct runs of three characters of "  " + key + " ".
std::set<std::string> trigrams(std::string_view key);
// The same trigrams, each packed into one number (three 21-bit code points), sorted.
std::vector<uint64_t> trigram_codes(std::string_view key);
// The key's words made only of ASCII digits, in order.
std::vector<std::string> numbers(std::string_view key);
// "JP", "CN", "KR", "TH" or "EN" from the first tag found in the upper-cased name.
std::optional<std::string> tag_lang(std::string_view file_name);
// The code from ComicInfo's LanguageISO (lower-cased, two letters exactly as listed).
std::optional<std::string> iso_lang(std::string_view iso);
std::string lang_name(std::string_view code);

inline constexpr double kMinSimilarity = 0.8;

struct SimilarPair {
  std::size_t i = 0, j = 0;  // i < j
  double similarity = 0;     // Dice coefficient of their trigram sets
};
// Every pair whose Dice coefficient is at least kMinSimilarity, each once with i < j, in no
// particular order. Only books that share a rare trigram are ever compared, so the cost grows
// with the number of books rather than with its square.
std::vector<SimilarPair> similar_pairs(const std::vector<std::vector<uint64_t>>& trigram_sets);

// One book as far as the name stage needs it.
struct NamedBook {
  std::string file;
  std::optional<std::string> lang;  // the tag's code, else the book's, else none
};
// The pairs kept for review: similar names, the same language, not saved as different;
// sorted by the first book's file name, then the second's.
std::vector<SimilarPair> name_pairs(const std::vector<NamedBook>& books, const std::set<std::string>& different);

// Covers -----------------------------------------------------------------------------------
inline constexpr int kHashWidth = 9;
inline constexpr int kHashHeight = 8;

// The 64-bit difference hash of a 9 x 8 BMP (24 or 32 bits per pixel, bottom-up or top-down);
// none when the picture isn't that.
std::optional<uint64_t> bmp_difference_hash(std::string_view bmp);
// The hash of the book's cover, from its cached thumbnail, remembered for the life of the
// process under (path, size, mtime); a failure is remembered too. `folder` takes transient files.
std::optional<uint64_t> cover_hash(const fs::path& book, uint64_t size, uint64_t mtime, const fs::path& folder);
// Covers closer than this are the same cover; up to kAlikeDistance they look alike.
inline constexpr int kSameDistance = 4;
inline constexpr int kAlikeDistance = 10;

// The whole scan of an expanded workspace; `progress` gets (covers hashed, covers to hash).
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;
std::vector<Finding> scan(const std::string& workspace, const ProgressFn& progress);

}  // namespace kobarin::organizer
