/*
 * Checks the command line for a sips thumbnail and the rule for judging its run, without starting
 * the tool.
 */
#include <gtest/gtest.h>

#include "platform/macos/sips.h"

namespace kobarin::platform::macos {
namespace {

TEST(Sips, ThumbnailArgumentsInOrder) {
  EXPECT_EQ(sips_thumbnail_args(SipsTool{}, "/t/1.src.JPG", "/t/1.tmp.jpg", 360, 80),
            (std::vector<std::string>{"/usr/bin/sips", "-Z", "360", "-s", "format", "jpeg", "-s", "formatOptions",
                                      "80", "/t/1.src.JPG", "--out", "/t/1.tmp.jpg"}));
  EXPECT_EQ(sips_thumbnail_args(SipsTool{"/fake/sips"}, "a", "b", 100, 50).front(), "/fake/sips");
}

TEST(Sips, OnlyAStartedRunWithStatusZeroMadeAPicture) {
  // Both conditions are needed: a status of 0 means nothing if the tool never started.
  EXPECT_TRUE(sips_thumbnail_outcome(true, 0));
  EXPECT_FALSE(sips_thumbnail_outcome(true, 1));
  EXPECT_FALSE(sips_thumbnail_outcome(false, 0));
}

}  // namespace
}  // namespace kobarin::platform::macos
