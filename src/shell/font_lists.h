#pragma once
// The page's font lists narrowed to the families this computer has. Every family the engine
// looks for in vain costs it a look-up in the system's fonts for each size and weight the page
// draws, and a missing family is skipped anyway, so leaving it out changes no face that is shown.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kobarin::shell {

// One entry of a CSS font-family list: a family's name, or a keyword of the engine's own
// (sans-serif, monospace, ui-monospace, -apple-system, ...) that names no installed family.
struct FontFamily {
  std::string name;
  bool generic = false;
  bool operator==(const FontFamily&) const = default;
};

// The entries of a font-family value, in order: quoted names unescaped, unquoted names joined
// by one space. Nothing when the value is more than a plain list (a function, an empty entry,
// an unclosed string).
std::optional<std::vector<FontFamily>> parse_font_family_list(std::string_view value);

// The list as a CSS value: every name quoted and escaped, keywords as they are.
std::string css_font_family_list(const std::vector<FontFamily>& families);

// The characters an installed family's faces draw, as a key equal for two families only when
// every face of each draws the same characters (the faces of one font for several regions, like
// the CJK faces of one collection); nothing when that is not known.
using FamilyCoverage = std::function<std::optional<std::string>(std::string_view name)>;

// Names compared as the engine compares a family it asked for with the one it found: letter case
// aside (ASCII), nothing else.
class InstalledFamilies {
 public:
  explicit InstalledFamilies(const std::vector<std::string>& names, FamilyCoverage coverage = {});
  bool has(std::string_view name) const;
  std::optional<std::string> coverage(std::string_view name) const;

 private:
  std::unordered_set<std::string> folded_;
  FamilyCoverage coverage_;
};

// The keywords, and the named families that are installed, in the list's own order; a family
// that draws the very characters of one kept before it is left out too. The engine takes each
// character from the first family in the list that draws it, so such a family is never the one
// that draws anything, but for every character the first family lacks (a symbol, an arrow) the
// engine loaded its faces to look in them, in each size and weight: a tenth of the first layout.
std::vector<FontFamily> keep_installed(const std::vector<FontFamily>& families, const InstalledFamilies& installed);

// The custom properties holding the lists, as the style sheet sets them for every system but macOS.
inline constexpr std::string_view kFontListSelector = ":root.not-mac";
inline constexpr std::string_view kFontListProperties[] = {"--font", "--mono"};

// A user style sheet that sets those properties to their installed families on the root, above
// the page's own rules: from the first layout on, before the page's script has said which system
// it runs on (this shell runs on no Mac). Empty when the page's sheet has no such rule or a value
// is not a plain list (then the page keeps its own lists).
std::string installed_font_style_sheet(std::string_view page_css, const InstalledFamilies& installed);

}  // namespace kobarin::shell
