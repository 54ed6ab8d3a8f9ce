/*
 * Checks on a table of names which archive entries count as pages: those with a known image
 * extension in whatever letter case, in subfolders too. A name that starts with __MACOSX, in
 * either case, is refused, but the same folder deeper down is not.
 */
#include <gtest/gtest.h>

#include "library/cbz.h"

namespace kobarin {
namespace {

TEST(PageRule, ImageEntriesOutsideMacosxFolders) {
  const std::pair<const char*, bool> cases[] = {
      {"01.jpg", true},           {"cover.JPG", true},         {"a.jpeg", true},
      {"a.PNG", true},            {"a.webp", true},            {"a.GiF", true},
      {"a.avif", true},           {"sub/dir/003.png", true},   {"ÉCOLE.JPG", true},
      {"__MACOSX/._01.jpg", false}, {"__macosxfoo.jpg", false}, {"x/__MACOSX/a.jpg", true},
      {"pages/", false},          {"a.jpg/", false},           {"notes.txt", false},
      {"a.jpg.txt", false},       {"jpg", false},              {".jpg", true},
      {"a.tif", false},           {"ComicInfo.xml", false},    {"a.jp", false},
  };
  for (auto [name, want] : cases) EXPECT_EQ(is_page_name(name), want) << name;
}

}  // namespace
}  // namespace kobarin
