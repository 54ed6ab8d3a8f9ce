/*
 * Runs the whole scan of a library and words its findings. One pass over the books reports
 * language tags that contradict the book's own language and collects the names; similar names are
 * then paired, covers are hashed for the paired books alone, and each pair is judged by cover,
 * numbers and page count. Pairs refer to books by index, so the lists of names, books and hashes
 * must stay in step. Language findings come first in the result, then the pairs in the order
 * name_pairs gave them.
 */
#include <cmath>

#include "core/workspace.h"
#include "library/scan.h"
#include "library/summaries.h"
#include "organizer/decisions.h"
#include "organizer/organizer.h"

namespace kobarin::organizer {
namespace {

struct Book {
  CbzFile file;
  std::size_t pages = 0;
};

// The name with its first "[TAG]" turned into "[BOOK]", without ".cbz"; none when the tag
// isn't written exactly so.
std::optional<std::string> lang_fix(const std::string& file, const std::string& tag, const std::string& book) {
  const std::string from = "[" + tag + "]";
  // The search is case-sensitive although tag_lang's isn't, so "[jp]" has a language but no
  // suggested name. Nor has "[EN (AI)]", which counts as EN but doesn't contain "[EN]".
  auto at = file.find(from);
  if (at == std::string::npos) return std::nullopt;
  std::string fixed = file;
  fixed.replace(at, from.size(), "[" + book + "]");
  while (fixed.ends_with(".cbz")) fixed.resize(fixed.size() - 4);
  return fixed;
}

std::string cover_reason(const std::optional<int>& distance) {
  if (!distance) return "Couldn't compare covers";
  if (*distance <= kSameDistance) return "Same cover";
  if (*distance <= kAlikeDistance) return "Covers look alike";
  return "Different cover";
}

}  // namespace

Json to_json(const Finding& f) {
  Json j = Json::object();
  j["kind"] = f.kind;
  j["a"] = f.a;
  j["b"] = json_or_null(f.b);
  j["why"] = f.why;
  j["fix"] = json_or_null(f.fix);
  return j;
}

std::vector<Finding> scan(const std::string& workspace, const ProgressFn& progress) {
  const std::set<std::string> different = saved_list(workspace, kListDifferent);
  const std::set<std::string> lang_ok = saved_list(workspace, kListLangOk);
  std::vector<Finding> findings;
  std::vector<Book> books;
  std::vector<NamedBook> named;
  for (auto& file : cbz_files(fs::path(workspace) / "library")) {
    Summary summary = cbz_summary_cached(file.path, file.size, file.mtime);
    auto tag = tag_lang(file.name);
    auto inside = summary.iso ? iso_lang(*summary.iso) : std::nullopt;
    if (tag && inside && *tag != *inside && !lang_ok.count(file.name))
      findings.push_back({"lang", file.name, std::nullopt, {"Tag says " + *tag, "Book says " + lang_name(*inside)},
                          lang_fix(file.name, *tag, *inside)});
    // The tag wins over the book's own language. This line must come before the next one, which
    // moves `file` away.
    named.push_back({file.name, tag ? tag : inside});
    books.push_back({std::move(file), summary.pages});
  }

  const std::vector<SimilarPair> pairs = name_pairs(named, different);
  std::vector<std::size_t> hashed;
  for (const auto& p : pairs) hashed.push_back(p.i), hashed.push_back(p.j);
  // A book can be in several pairs; it is hashed once, and the progress total counts distinct
  // books.
  std::sort(hashed.begin(), hashed.end());
  hashed.erase(std::unique(hashed.begin(), hashed.end()), hashed.end());
  std::vector<std::optional<uint64_t>> hashes(books.size());
  if (!hashed.empty()) {
    const fs::path thumbs = system_dir(workspace) / "thumbs";
    std::error_code ec;
    fs::create_directories(thumbs, ec);
    for (std::size_t k = 0; k < hashed.size(); ++k) {
      const Book& b = books[hashed[k]];
      hashes[hashed[k]] = cover_hash(b.file.path, b.file.size, b.file.mtime, thumbs);
      if (progress) progress(k + 1, hashed.size());
    }
  }

  for (const auto& p : pairs) {
    const Book& a = books[p.i];
    const Book& b = books[p.j];
    std::optional<int> distance;
    // Each differing bit is one brightness comparison that came out differently: 1011 and 0010
    // differ in two bits, a distance of 2.
    if (hashes[p.i] && hashes[p.j]) distance = std::popcount(*hashes[p.i] ^ *hashes[p.j]);
    const std::string key_a = name_key(a.file.name), key_b = name_key(b.file.name);
    std::string kind;
    // A close cover is enough by itself. Otherwise the numbers must be equal, also when a cover
    // couldn't be hashed: "foo vol 1" and "foo vol 2" share 8 of their 10 trigrams each and pass
    // the name stage at 0.8, but are dropped here unless their covers are alike. Two names without
    // numbers count as equal.
    if (distance && *distance <= kAlikeDistance) kind = "dup";
    else if (numbers(key_a) == numbers(key_b)) kind = "maybe";
    else continue;
    std::string names = key_a == key_b ? std::string("Names match except case or punctuation")
                                       : "Names " + std::to_string(std::llround(p.similarity * 100)) + "% alike";
    findings.push_back({kind, a.file.name, b.file.name,
                        {cover_reason(distance), std::move(names),
                         a.pages == b.pages ? "Same page count" : "Different page count"},
                        std::nullopt});
  }
  return findings;
}

}  // namespace kobarin::organizer
