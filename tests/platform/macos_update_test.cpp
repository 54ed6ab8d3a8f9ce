/*
 * Checks two helpers of the macOS updater: one derives the .app folder from the path of the
 * running executable or fails, the other builds the tar command line that unpacks an update into a
 * given folder.
 */
#include <gtest/gtest.h>

#include "platform/macos/update.h"

namespace kobarin::platform::macos {
namespace {

TEST(MacUpdate, TheBundleIsFoundFromItsExecutable) {
  struct Case {
    const char* executable;
    const char* bundle;  // nullptr: can't update itself
  } cases[] = {
      {"/Applications/Kobarin.app/Contents/MacOS/kobarin", "/Applications/Kobarin.app"},
      {"/Users/a/Apps/My Kobarin.app/Contents/MacOS/kobarin", "/Users/a/Apps/My Kobarin.app"},
      {"/Users/a/build/kobarin", nullptr},
      {"/Applications/Kobarin/Contents/MacOS/kobarin", nullptr},
      {"/Applications/.app/Contents/MacOS/kobarin", nullptr},
      {"Kobarin.app/Contents/MacOS/kobarin", nullptr},
      {"/Applications/Kobarin.app/Contents/MacOS/other", nullptr},
  };
  for (const auto& c : cases) {
    auto b = bundle_of(c.executable);
    if (c.bundle) {
      ASSERT_TRUE(b.ok()) << c.executable;
      EXPECT_EQ(*b, c.bundle);
    } else {
      EXPECT_FALSE(b.ok()) << c.executable;
    }
  }
}

TEST(MacUpdate, UnpacksWithTheSystemTarIntoTheGivenFolder) {
  EXPECT_EQ(unpack_args("/tmp/u/update.tar.gz", "/Applications/.kobarin-update-x/new"),
            (std::vector<std::string>{"/usr/bin/tar", "-xzf", "/tmp/u/update.tar.gz", "-C",
                                      "/Applications/.kobarin-update-x/new"}));
}

}  // namespace
}  // namespace kobarin::platform::macos
