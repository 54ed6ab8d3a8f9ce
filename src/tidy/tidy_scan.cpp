/*
 * Turns the file names of a workspace into groups of names to look at. The scan lists both folders
 * and the saved set of kept ids, then hands them to the name pass, which folds books into works by
 * a key without the language tag. Works are next filed in a table by creator key, and creator
 * groups are drawn from it before the two fix groups are added. The rest of the code refers to
 * works by their position in one vector, so that vector must be complete before the table is
 * built. Archives are opened through the title callback alone, and only for creator groups that
 * aren't kept.
 */
#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text.h"
#include "core/workspace.h"
#include "library/comicinfo.h"
#include "library/lang.h"
#include "library/scan.h"
#include "organizer/decisions.h"
#include "tidy/tidy.h"

namespace kobarin::tidy {
namespace {

// creator key -> spelling -> work numbers, both in byte order.
using CreatorTable = std::map<std::string, std::map<std::string, std::vector<std::size_t>>>;

// `works` holds positions in scan_names' vector of works, not copies.
struct Spelling {
  std::string text;
  std::vector<std::size_t> works;
};

std::string stem_of(const std::string& file) { return utf8_lossy(fs::path(file).stem().string()); }

// Editions that differ only in language tag or letter case get the same key and so become one
// work. The tag is handed out through `tag` when the caller wants a label for it.
std::string work_key(const std::string& stem, std::optional<std::string>* tag = nullptr) {
  SplitLang split = split_lang(stem);
  if (tag) *tag = std::move(split.tag);
  return to_lower_full(split.name);
}

// "[123]..." is a gallery's raw download name, not yet a work.
bool is_raw_name(std::string_view stem) {
  if (stem.empty() || stem[0] != '[') return false;
  std::size_t i = 1;
  while (i < stem.size() && stem[i] >= '0' && stem[i] <= '9') ++i;
  // At least one digit is needed: "[123] Name" is raw, while "[] Name" and "[12a] Name" are not.
  return i > 1 && i < stem.size() && stem[i] == ']';
}

bool has_artist_part(std::string_view spelling) {
  return spelling.ends_with(")") && spelling.find(" (") != std::string_view::npos;
}

// Cuts at the last " (", so "A (B) (C)" gives "A (B)".
std::string_view circle_part(std::string_view spelling) {
  if (!has_artist_part(spelling)) return spelling;
  return spelling.substr(0, spelling.rfind(" ("));
}

// Returns a view into the caller's text, not into the local copy, which dies here. For "  [X] T"
// the sizes are 7 and 5, so the view starts at 2.
std::string_view trim_front(std::string_view s) {
  std::string trimmed = trim_unicode(s);
  // trim_unicode trims both ends; the back was already trimmed, so only the front moved.
  return s.substr(s.size() - std::min(s.size(), trimmed.size()));
}

// The creator a gallery title names: "(Event) (Other) [Creator] Title" gives "Creator".
std::optional<std::string> title_creator(std::string_view title) {
  // Must outlive `t`, which is a view into it throughout.
  std::string whole = trim_unicode(title);
  std::string_view t = whole;
  while (!t.empty() && t.front() == '(') {
    auto close = t.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    t = trim_front(t.substr(close + 1));
  }
  if (t.empty() || t.front() != '[') return std::nullopt;
  auto close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return collapse(t.substr(1, close - 1));
}

std::optional<Group> creator_group(const std::string& kind, const std::string& key,
                                   const std::vector<Spelling>& spellings, const std::vector<std::string>& keys,
                                   const std::vector<Work>& works, const std::set<std::string>& kept,
                                   const TitleReader& title_of) {
  std::vector<std::string> texts;
  for (const auto& s : spellings) texts.push_back(s.text);
  // The sorted spellings make the id independent of the order the caller lists them in, as in
  // "spelling:abc:A.B.C|ABC". A new spelling changes the id, so a group that was kept shows up
  // again.
  std::sort(texts.begin(), texts.end());
  std::string id = kind + ":" + key + ":";
  for (std::size_t i = 0; i < texts.size(); ++i) id += (i ? "|" : "") + texts[i];
  // Known before any archive is opened: a kept group costs nothing.
  if (kept.count(id)) return std::nullopt;

  Group group{id, kind, "", {}, {}};
  for (const auto& s : spellings) group.forms.push_back({s.text, s.works.size(), 0});
  for (const auto& s : spellings) {
    for (std::size_t n : s.works) {
      const Work& work = works[n];
      Work copy = work;
      copy.suggested.clear();
      group.works.push_back(std::move(copy));
      std::optional<std::string> title;
      // The first of the work's books with a title speaks for it, so a work adds at most one to
      // the gallery counts however many editions it has.
      for (const auto& file : work.files)
        if ((title = title_of(file))) break;
      if (!title) continue;
      auto creator = title_creator(*title);
      // A title naming some other creator must not bring a foreign spelling into the group.
      if (!creator || std::find(keys.begin(), keys.end(), creator_key(*creator)) == keys.end()) continue;
      // Both sides have been through collapse(), so an exact comparison is enough. A spelling
      // found only in titles joins with 0 works and can still win the sort below.
      auto form = std::find_if(group.forms.begin(), group.forms.end(), [&](const Form& f) { return f.text == *creator; });
      if (form != group.forms.end()) ++form->galleries;
      else group.forms.push_back({*creator, 0, 1});
    }
  }
  // Gallery evidence outranks use in file names: a form with 1 gallery and 1 work comes before one
  // with 0 galleries and 9 works. The byte comparison at the end makes the winner the same on
  // every run.
  std::stable_sort(group.forms.begin(), group.forms.end(), [](const Form& a, const Form& b) {
    if (a.galleries != b.galleries) return a.galleries > b.galleries;
    if (a.works != b.works) return a.works > b.works;
    bool pa = has_artist_part(a.text), pb = has_artist_part(b.text);
    if (pa != pb) return pa;
    return a.text < b.text;
  });
  // There is a front element because both callers pass at least two spellings.
  group.title = group.forms.front().text;
  return group;
}

// A name's leftovers from the gallery removed: a leading event, edition tags, a group in braces.
// None when there was nothing to remove.
std::optional<std::string> without_leftovers(const std::string& name) {
  // The size test below counts bytes after trimming: "(Event) Abcd" loses its event, "(Event) Abc"
  // keeps it.
  std::string text = trim_unicode(name);
  bool removed = false;
  if (text.starts_with("(")) {
    auto close = text.find(')');
    // An event with little or nothing after it is the name itself.
    if (close != std::string::npos && trim_unicode(std::string_view(text).substr(close + 1)).size() > 3) {
      text.erase(0, close + 1);
      removed = true;
    }
  }
  static constexpr std::string_view kTags[] = {"[digital]", "[decensored]", "[ongoing]", "[uncensored]",
                                               "[incomplete]"};
  // One tag or one brace pair goes per round, tags first. Each replacement shortens the text, so
  // the loop ends.
  for (;;) {
    // Only ASCII letters are lowered, which keeps byte positions equal to those in `text`. The
    // copy is made anew each round because the last replacement moved them.
    std::string lower = text;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool found = false;
    for (auto tag : kTags) {
      if (auto at = lower.find(tag); at != std::string::npos) {
        // A space, not nothing, so that the words on either side don't run together;
        // tidy_spacing() later folds the extra ones.
        text.replace(at, tag.size(), " ");
        found = true;
        break;
      }
    }
    if (!found) {
      auto open = text.find('{');
      // Without an opening brace `close` is npos as well, so the one test below covers both a
      // missing and an unclosed brace.
      auto close = open == std::string::npos ? open : text.find('}', open);
      if (close == std::string::npos) break;
      text.replace(open, close - open + 1, " ");
    }
    removed = true;
  }
  if (!removed) return std::nullopt;
  return text;
}

}  // namespace

std::vector<Group> scan_names(std::vector<std::string> library, const std::vector<std::string>& translated,
                              const std::set<std::string>& kept, const TitleReader& title_of) {
  std::sort(library.begin(), library.end());
  std::vector<Work> works;
  std::unordered_map<std::string, std::size_t> by_key;
  for (const auto& file : library) {
    std::string stem = stem_of(file);
    if (is_raw_name(stem)) continue;
    std::optional<std::string> tag;
    std::string key = work_key(stem, &tag);
    // The stored number is the place the new work is about to take, so the push below must happen
    // before the next book is looked at.
    auto [it, fresh] = by_key.try_emplace(key, works.size());
    if (!fresh) {
      works[it->second].editions.push_back(edition_label(tag));
      works[it->second].files.push_back(file);
      continue;
    }
    auto dash = stem.find(" - ");
    // A name without " - " gets an empty artist: it stays out of the creator groups but can still
    // be in a fix group.
    works.push_back(Work{file, stem, dash == std::string::npos ? "" : stem.substr(0, dash), {edition_label(tag)}, "",
                         key, {file}});
  }
  // A translated book only adds its label to a work the library has; it never makes a work of its
  // own.
  for (const auto& file : translated) {
    std::optional<std::string> tag;
    auto it = by_key.find(work_key(stem_of(file), &tag));
    if (it != by_key.end()) works[it->second].editions.push_back(edition_label(tag));
  }

  CreatorTable table;
  for (std::size_t n = 0; n < works.size(); ++n) {
    std::string spelling = collapse(works[n].artist);
    if (spelling.empty() || creator_key(circle_part(spelling)) == "unknown") continue;
    std::string key = creator_key(spelling);
    // "!!!" and "---" name nobody; grouping them would rename unrelated works to one creator.
    if (key.empty()) continue;
    table[std::move(key)][spelling].push_back(n);
  }

  std::vector<Group> groups;
  // Two spellings under one key differ in case, spacing or punctuation only, such as "Circle.A"
  // and "circle a", both "circlea".
  for (const auto& [key, spellings] : table) {
    if (spellings.size() < 2) continue;
    std::vector<Spelling> list;
    for (const auto& [text, numbers] : spellings) list.push_back({text, numbers});
    if (auto g = creator_group("spelling", key, list, {key}, works, kept, title_of)) groups.push_back(std::move(*g));
  }
  // "Circle A" and "Circle A (Bob)" have the keys "circlea" and "circleabob", so the loop above
  // can't bring them together. Here the circle part of the second is keyed again and matched with
  // the first.
  for (const auto& [key, spellings] : table) {
    std::vector<Spelling> bare;
    for (const auto& [text, numbers] : spellings)
      if (!has_artist_part(text)) bare.push_back({text, numbers});
    if (bare.empty()) continue;
    std::vector<Spelling> list;
    std::vector<std::string> keys;
    for (const auto& [other_key, other] : table)
      for (const auto& [text, numbers] : other)
        if (has_artist_part(text) && creator_key(circle_part(text)) == key) {
          list.push_back({text, numbers});
          keys.push_back(other_key);
        }
    if (list.empty()) continue;
    list.insert(list.end(), bare.begin(), bare.end());
    // Titles may name the creator with or without the artist, so the bare key counts as a match
    // too.
    keys.push_back(key);
    if (auto g = creator_group("missing", key, list, keys, works, kept, title_of)) groups.push_back(std::move(*g));
  }
  // Ties keep the table's key order. The fix groups are appended after this sort and therefore
  // stay last.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    bool sa = a.kind == "spelling", sb = b.kind == "spelling";
    if (sa != sb) return sa;
    return a.works.size() > b.works.size();
  });

  std::vector<Work> leftover, spacing;
  for (const auto& work : works) {
    if (auto cleaned = without_leftovers(work.name)) {
      std::string key = "leftover:" + work.key;
      // Skips the spacing check as well: a work whose leftovers are kept isn't offered in the
      // other group.
      if (kept.count(key)) continue;
      Work copy = work;
      // One suggestion settles both matters: "(Event) Foo [digital] [en]" becomes "Foo [EN]".
      copy.suggested = tidy_spacing(*cleaned);
      copy.key = std::move(key);
      leftover.push_back(std::move(copy));
      continue;
    }
    std::string fixed = tidy_spacing(work.name);
    if (fixed == work.name) continue;
    std::string key = "spacing:" + work.key;
    if (kept.count(key)) continue;
    Work copy = work;
    copy.suggested = std::move(fixed);
    copy.key = std::move(key);
    spacing.push_back(std::move(copy));
  }
  if (!leftover.empty()) groups.push_back({"leftover", "leftover", "Leftover tags", {}, std::move(leftover)});
  if (!spacing.empty()) groups.push_back({"spacing", "spacing", "Spacing and tags", {}, std::move(spacing)});
  return groups;
}

std::vector<Group> scan(const std::string& workspace) {
  const fs::path ws(workspace);
  std::set<std::string> kept = saved_list(workspace, kListNameOk);
  std::vector<std::string> library, translated;
  for (auto& f : cbz_files(ws / "library")) library.push_back(std::move(f.name));
  for (auto& f : cbz_files(ws / "translated")) translated.push_back(std::move(f.name));
  const fs::path folder = ws / "library";
  // The callback borrows `folder`, which is fine because scan_names() uses it only during this
  // call.
  return scan_names(std::move(library), translated, kept, [&folder](const std::string& file) -> std::optional<std::string> {
    auto xml = comic_info(folder / file);
    if (!xml) return std::nullopt;
    return xml_tag(*xml, "Title");
  });
}

}  // namespace kobarin::tidy

namespace kobarin {

// Exceptions from the path expansion or the scan end here and become the command's error text.
Result<std::vector<tidy::Group>> tidy_scan(const std::string& workspace) {
  try {
    return tidy::scan(expand_home(workspace));
  } catch (const std::exception& e) {
    return fail(std::string("The check couldn't finish: ") + e.what());
  }
}

}  // namespace kobarin
