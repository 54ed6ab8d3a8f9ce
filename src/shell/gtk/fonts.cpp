// The page's font lists, narrowed to the families fontconfig has, as a user style sheet the view
// gets before it loads the page.

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/font_lists.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {
namespace {

// Every name of every installed family (a face can have several, one per language). A few
// milliseconds, most of it fontconfig reading its configuration and caches once per process.
std::vector<std::string> installed_family_names() {
  std::vector<std::string> names;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k)
        names.emplace_back(reinterpret_cast<const char*>(name));
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return names;
}

// The characters every face of the family draws, as their pages of fontconfig's map; nothing
// when the family has no faces or they draw different ones.
std::optional<std::string> family_coverage(std::string_view family) {
  std::string name(family);
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, reinterpret_cast<const FcChar8*>(name.c_str()),
                                      static_cast<char*>(nullptr));
  FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  std::optional<std::string> key;
  FcCharSet* first = nullptr;
  bool same = set && set->nfont > 0;
  for (int i = 0; same && i < set->nfont; ++i) {
    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch || !cs) same = false;
    else if (!first) first = cs;
    else if (!FcCharSetEqual(first, cs)) same = false;
  }
  if (same && first) {
    std::string out;
    FcChar32 map[FC_CHARSET_MAP_SIZE];
    FcChar32 next = 0;
    for (FcChar32 base = FcCharSetFirstPage(first, map, &next); base != FC_CHARSET_DONE;
         base = FcCharSetNextPage(first, map, &next)) {
      out.append(reinterpret_cast<const char*>(&base), sizeof base);
      out.append(reinterpret_cast<const char*>(map), sizeof map);
    }
    key = std::move(out);
  }
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return key;
}

}  // namespace

void add_installed_font_lists(WebKitUserContentManager* ucm) {
  auto css = find_asset("/styles.css");
  if (!css) return;
  std::vector<std::string> names = installed_family_names();
  // No answer from fontconfig is no reason to leave out every family.
  if (names.empty()) return;
  std::string sheet = installed_font_style_sheet(css->body, InstalledFamilies(names, family_coverage));
  if (sheet.empty()) return;
  static const char* const allow[] = {"kobarin://app/*", nullptr};
  WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
  webkit_user_content_manager_add_style_sheet(ucm, style);
  webkit_user_style_sheet_unref(style);
}

}  // namespace kobarin::shell
