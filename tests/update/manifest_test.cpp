/*
 * Checks how the text of an update manifest becomes a release on offer. parse_manifest has three
 * outcomes here: an error for a manifest it refuses, success with an empty optional when this
 * platform has no entry, and success with a filled Release. is_newer then compares that release's
 * version with the running one, and current_platform gives the kind of name under which the
 * manifest lists its downloads. The cases are all text in memory, with no files or network.
 */
#include <gtest/gtest.h>

#include "update/manifest.h"

namespace kobarin::update {
namespace {

TEST(UpdateManifest, ReadsTheReleaseForThisPlatform) {
  auto r = parse_manifest(R"({"version": "1.6.0", "notes": "Faster.\nSmaller.", "pub_date": "2026-12-01",
    "extra": true, "platforms": {"darwin-aarch64": {"url": "https://u.example/m.tar.gz", "signature": "m"},
    "linux-x86_64": {"url": "https://u.example/l.tar.gz", "signature": "s", "size": 42}}})",
                          "linux-x86_64");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const Release& rel = **r;
  EXPECT_EQ(rel.version, "1.6.0");
  EXPECT_EQ(rel.notes, "Faster.\nSmaller.");
  EXPECT_EQ(rel.pub_date, "2026-12-01");
  EXPECT_EQ(rel.platform, "linux-x86_64");
  EXPECT_EQ(rel.url, "https://u.example/l.tar.gz");
  EXPECT_EQ(rel.signature, "s");
  EXPECT_EQ(rel.size, 42u);

  // The entry for the other platform is an empty object, without url or signature, and the
  // manifest still parses: only the entry for the platform asked about has to be complete.
  auto none = parse_manifest(R"({"version": "1.6.0", "platforms": {"darwin-aarch64": {}}})", "linux-x86_64");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value()) << "nothing offered to this platform";
}

TEST(UpdateManifest, RefusesManifestsThatCantBeTrusted) {
  const char* entry = R"("linux-x86_64": {"url": "https://u.example/l.tar.gz", "signature": "s"})";
  // The version is pasted in as raw JSON, so a caller that wants a string brings its own quotes:
  // with("160") makes a number. An empty platform_entry stands for the valid entry above, which
  // leaves the version as the only thing wrong.
  auto with = [&](std::string version, std::string platform_entry = "") {
    return "{\"version\": " + version + ", \"platforms\": {" + (platform_entry.empty() ? entry : platform_entry) + "}}";
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "<html>"},
      {"not an object", "[]"},
      {"no version", R"({"platforms": {}})"},
      {"a version that isn't one", with("\"1.6\"")},
      {"a version with a leading zero", with("\"1.06.0\"")},
      {"a version with a suffix", with("\"1.6.0-beta\"")},
      {"a number for a version", with("160")},
      {"no platforms", R"({"version": "1.6.0"})"},
      {"a plain HTTP download", with("\"1.6.0\"", R"("linux-x86_64": {"url": "http://u.example/l.tar.gz", "signature": "s"})")},
      {"no signature", with("\"1.6.0\"", R"("linux-x86_64": {"url": "https://u.example/l.tar.gz"})")},
      {"a negative size", with("\"1.6.0\"", R"("linux-x86_64": {"url": "https://u/l", "signature": "s", "size": -1})")},
      {"a key given twice", R"({"version": "1.6.0", "version": "9.0.0", "platforms": {}})"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.text, "linux-x86_64");
    EXPECT_FALSE(r.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_NE(r.error().find("isn't a valid update manifest"), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(UpdateManifest, OnlyAHigherVersionIsNewer) {
  // 1.10.0 over 1.9.9 needs the parts compared as numbers, since as text "1.10.0" sorts first.
  // Equal versions aren't newer.
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.5.2", "1.5.1", true},  {"1.10.0", "1.9.9", true}, {"2.0.0", "1.99.99", true},
      {"1.5.1", "1.5.1", false}, {"1.5.0", "1.5.1", false}, {"0.9.9", "1.0.0", false},
  };
  for (const auto& c : cases) {
    Release r;
    r.version = c.offered;
    auto n = is_newer(r, c.running);
    ASSERT_TRUE(n.ok()) << c.offered;
    EXPECT_EQ(*n, c.newer) << c.offered << " over " << c.running;
  }
}

TEST(UpdateManifest, NamesThisPlatformAsTheManifestDoes) {
  std::string_view p = current_platform();
#if defined(__x86_64__) && defined(__linux__)
  EXPECT_EQ(p, "linux-x86_64");
#endif
  EXPECT_TRUE(p.find('-') != std::string_view::npos) << p;
}

}  // namespace
}  // namespace kobarin::update
