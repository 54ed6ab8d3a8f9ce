/*
 * Rewrites the font lists found in a page's style sheet as a small sheet that names only installed
 * families and keywords. The text passes through in one direction: comments are stripped, the
 * wanted rule is found, a property's value is cut out of it, parsed into entries, filtered and
 * printed again. The views handed on by the rule and declaration steps point into the comment-free
 * copy, so that copy must outlive them. A property that fails at one step is left out while the
 * other is still tried.
 */
#include "shell/font_lists.h"

#include <array>
#include <cstdint>
#include <utility>

#include "core/text.h"

namespace kobarin::shell {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keywords the engine resolves itself; an unquoted name with a vendor prefix is one of its own too.
bool is_generic(std::string_view unquoted) {
  static constexpr std::array<std::string_view, 13> kGeneric{
      "serif",    "sans-serif", "monospace",   "cursive",      "fantasy", "system-ui", "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "math", "emoji", "fangsong"};
  if (!unquoted.empty() && unquoted[0] == '-') return true;
  // Keywords match in any ASCII letter case, so Sans-Serif is one as well.
  std::string folded = ascii_lower(unquoted);
  for (auto g : kGeneric)
    if (folded == g) return true;
  return false;
}

// A backslash escape starting at s[i] (the backslash); appends what it stands for and moves i
// past it. False when it stands for nothing a name can hold.
bool read_escape(std::string_view s, std::size_t& i, std::string& out, bool in_string) {
  ++i;
  if (i >= s.size()) return false;
  if (s[i] == '\n' || s[i] == '\r' || s[i] == '\f') {
    // Outside a string, a backslash before a line break is no escape, so the whole list is
    // refused.
    if (!in_string) return false;
    // A line continued inside a string.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    ++i;
    return true;
  }
  if (is_hex(s[i])) {
    std::uint32_t cp = 0;
    std::size_t n = 0;
    // Six hex digits at most belong to one escape, and one blank after them is swallowed as its
    // end. So \41 b gives 4 * 16 + 1 = 65, the letter A, and the b follows directly: Ab.
    while (i < s.size() && n < 6 && is_hex(s[i])) {
      char c = s[i];
      // Setting bit 0x20 makes A-F lower case, so one subtraction serves both: F gives 5 + 10 =
      // 15.
      cp = cp * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++i;
      ++n;
    }
    if (i < s.size() && is_space(s[i])) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      ++i;
    }
    // CSS reads a NUL as U+FFFD.
    append_utf8(out, cp == 0 ? 0xFFFD : cp);
    return true;
  }
  // Any other character stands for itself. Of a multi-byte UTF-8 character only the first byte is
  // copied here; the caller's loop copies the rest as ordinary bytes.
  out += s[i++];
  return true;
}

// The page's sheet without its comments (each left as one space), strings kept whole.
std::string without_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size();) {
    char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      std::size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      out += ' ';
    } else if (c == '"' || c == '\'') {
      out += css[i++];
      while (i < css.size() && css[i] != c && css[i] != '\n') {
        // The backslash and the character after it are copied as a pair, so an escaped quote does
        // not end the string.
        if (css[i] == '\\' && i + 1 < css.size()) out += css[i++];
        out += css[i++];
      }
      if (i < css.size()) out += css[i++];
    } else {
      out += css[i++];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Moves i past a string that starts at s[i].
void skip_string(std::string_view s, std::size_t& i) {
  char quote = s[i++];
  while (i < s.size() && s[i] != quote && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
  if (i < s.size()) ++i;
}

// The contents of the first top-level rule whose selector is exactly `selector`.
std::optional<std::string_view> rule_block(std::string_view css, std::string_view selector) {
  // Where the current selector begins. It moves on after a semicolon, a closing brace or a whole
  // block, so an @import line before the rule does not become part of its selector.
  std::size_t prelude = 0;
  for (std::size_t i = 0; i < css.size();) {
    char c = css[i];
    if (c == '"' || c == '\'') {
      skip_string(css, i);
    } else if (c == ';' || c == '}') {
      prelude = ++i;
    } else if (c == '{') {
      bool wanted = trim(css.substr(prelude, i - prelude)) == selector;
      std::size_t open = ++i;
      int depth = 1;
      // Every block is passed over whole, wanted or not, by counting braces. A rule nested in an
      // @media block is therefore never compared, and braces inside strings don't count.
      while (i < css.size() && depth > 0) {
        if (css[i] == '"' || css[i] == '\'') {
          skip_string(css, i);
          continue;
        }
        if (css[i] == '{') ++depth;
        if (css[i] == '}') --depth;
        ++i;
      }
      if (depth != 0) return std::nullopt;
      // Here i is one past the closing brace. For a{b}, open is 2 and i is 4, so the length is 4 -
      // 1 - 2 = 1.
      if (wanted) return css.substr(open, i - 1 - open);
      prelude = i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// The value of a declaration of `property` in a rule's contents (the last one, as the cascade
// takes it).
std::optional<std::string_view> declaration(std::string_view block, std::string_view property) {
  std::optional<std::string_view> found;
  std::size_t start = 0;
  // The loop takes one step beyond the last character, so a final declaration without a semicolon
  // is read too.
  for (std::size_t i = 0; i <= block.size();) {
    if (i < block.size() && (block[i] == '"' || block[i] == '\'')) {
      skip_string(block, i);
      continue;
    }
    if (i == block.size() || block[i] == ';') {
      std::string_view decl = block.substr(start, i - start);
      std::size_t colon = decl.find(':');
      if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == property)
        found = trim(decl.substr(colon + 1));
      start = i + 1;
    }
    ++i;
  }
  return found;
}

}  // namespace

std::optional<std::vector<FontFamily>> parse_font_family_list(std::string_view v) {
  std::vector<FontFamily> out;
  std::size_t i = 0;
  auto skip_spaces = [&] {
    while (i < v.size() && is_space(v[i])) ++i;
  };
  while (true) {
    // Each round reads one entry, and a comma leads to another round, so a trailing comma fails as
    // an empty entry.
    skip_spaces();
    if (i >= v.size()) return std::nullopt;  // an empty entry
    FontFamily entry;
    if (v[i] == '"' || v[i] == '\'') {
      char quote = v[i++];
      while (true) {
        if (i >= v.size() || v[i] == '\n' || v[i] == '\r' || v[i] == '\f') return std::nullopt;
        if (v[i] == quote) {
          ++i;
          break;
        }
        if (v[i] == '\\') {
          if (!read_escape(v, i, entry.name, true)) return std::nullopt;
        } else {
          entry.name += v[i++];
        }
      }
      if (entry.name.empty()) return std::nullopt;
    } else {
      // One or more identifiers, the name they make joined by single spaces.
      std::size_t words = 0;
      while (i < v.size() && v[i] != ',') {
        if (is_space(v[i])) {
          skip_spaces();
          continue;
        }
        std::string word;
        while (i < v.size() && !is_space(v[i]) && v[i] != ',') {
          char c = v[i];
          // Unescaped, these belong to something other than a plain name, such as var(--x) or
          // !important.
          if (c == '"' || c == '\'' || c == '(' || c == ')' || c == '!' || c == ';' || c == '{' || c == '}')
            return std::nullopt;
          if (c == '\\') {
            if (!read_escape(v, i, word, false)) return std::nullopt;
          } else {
            word += v[i++];
          }
        }
        if (words++) entry.name += ' ';
        entry.name += word;
      }
      if (words == 0) return std::nullopt;
      // Only a single unquoted word can be a keyword. A quoted "serif" keeps the default false and
      // is looked up as a family.
      entry.generic = words == 1 && is_generic(entry.name);
    }
    out.push_back(std::move(entry));
    skip_spaces();
    if (i >= v.size()) return out;
    if (v[i] != ',') return std::nullopt;
    ++i;
  }
}

std::string css_font_family_list(const std::vector<FontFamily>& families) {
  std::string out;
  for (const auto& f : families) {
    if (!out.empty()) out += ", ";
    if (f.generic) {
      out += f.name;
      continue;
    }
    out += '"';
    for (unsigned char c : f.name) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        // The blank closes the hex escape, so that a hex digit next in the name isn't read into
        // it: byte 0x1F followed by a is written \1f a, which read_escape turns back into the same
        // two characters.
        static constexpr char kHex[] = "0123456789abcdef";
        out += '\\';
        if (c >= 16) out += kHex[c >> 4];
        out += kHex[c & 15];
        out += ' ';
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out;
}

InstalledFamilies::InstalledFamilies(const std::vector<std::string>& names, FamilyCoverage coverage)
    : coverage_(std::move(coverage)) {
  // Folded the same way as the name in has, which must stay so for look-ups to match.
  for (const auto& n : names) folded_.insert(ascii_lower(n));
}

bool InstalledFamilies::has(std::string_view name) const { return folded_.count(ascii_lower(name)) > 0; }

std::optional<std::string> InstalledFamilies::coverage(std::string_view name) const {
  if (!coverage_) return std::nullopt;
  return coverage_(name);
}

std::vector<FontFamily> keep_installed(const std::vector<FontFamily>& families, const InstalledFamilies& installed) {
  std::vector<FontFamily> out;
  std::unordered_set<std::string> drawn;
  for (const auto& f : families) {
    if (f.generic) {
      out.push_back(f);
      continue;
    }
    if (!installed.has(f.name)) continue;
    auto cov = installed.coverage(f.name);
    // The insert fails when a family kept earlier gave the same key. With A and B both installed
    // and sharing a key, the list A, B, serif becomes A, serif. A family of unknown coverage skips
    // the test and is kept.
    if (cov && !drawn.insert(*cov).second) continue;
    out.push_back(f);
  }
  return out;
}

std::string installed_font_style_sheet(std::string_view page_css, const InstalledFamilies& installed) {
  // Done first, because the two steps after it know strings but not comments: a brace or semicolon
  // in a comment would mislead them.
  std::string css = without_comments(page_css);
  auto block = rule_block(css, kFontListSelector);
  if (!block) return {};
  std::string body;
  for (auto property : kFontListProperties) {
    auto value = declaration(*block, property);
    if (!value) continue;
    auto families = parse_font_family_list(*value);
    if (!families) continue;
    auto kept = keep_installed(*families, installed);
    // With nothing kept there is no value to set, so the page's own list stays in force.
    if (kept.empty()) continue;
    // Important, so that the page's own rule, an author's, gives way to this user sheet.
    body.append("  ").append(property).append(": ").append(css_font_family_list(kept)).append(" !important;\n");
  }
  if (body.empty()) return {};
  return ":root {\n" + body + "}\n";
}

}  // namespace kobarin::shell
