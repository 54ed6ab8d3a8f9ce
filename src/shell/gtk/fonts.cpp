// The page's font lists, narrowed to the families fontconfig has, as a user style sheet the view
// gets before it loads the page.

#include <fontconfig/fontconfig.h>

#include <string>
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

}  // namespace

void add_installed_font_lists(WebKitUserContentManager* ucm) {
  auto css = find_asset("/styles.css");
  if (!css) return;
  std::vector<std::string> names = installed_family_names();
  // No answer from fontconfig is no reason to leave out every family.
  if (names.empty()) return;
  std::string sheet = installed_font_style_sheet(css->body, InstalledFamilies(names));
  if (sheet.empty()) return;
  static const char* const allow[] = {"kobarin://app/*", nullptr};
  WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, allow, nullptr);
  webkit_user_content_manager_add_style_sheet(ucm, style);
  webkit_user_style_sheet_unref(style);
}

}  // namespace kobarin::shell
