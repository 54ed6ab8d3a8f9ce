/*
 * Checks the 64-bit difference hash of covers in stages, from a bare bitmap to a book in a
 * library. Bitmaps built byte by byte with test::grey_bmp go straight into bmp_difference_hash,
 * which pins down bit order, channel weights and header checks. Drawn JPEGs then pass through
 * platform::small_bmp first, so scaling is part of the result. Finally cover_hash takes a book
 * file and a thumbnail folder, where an earlier answer can be found again by the numbers passed
 * with the path.
 */
#include <gtest/gtest.h>

#include <bit>

#include "core/workspace.h"
#include "library/fixtures.h"
#include "library/page_support.h"
#include "organizer/covers.h"
#include "organizer/organizer.h"
#include "platform/macos/sips.h"
#include "platform/platform.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using organizer::bmp_difference_hash;

// Nine greys in a row give eight left-to-right comparisons, so eight rows fill 64 bits, the top
// row in the highest byte and the leftmost pair in its highest bit. Rows 3 and 4 must be set after
// the loop, which fills them too.
std::vector<std::vector<uint8_t>> fixed_picture() {
  std::vector<std::vector<uint8_t>> rows(8);
  rows[0] = {255, 224, 192, 160, 128, 96, 64, 32, 0};             // every step darker: 0xFF
  for (int y = 1; y < 7; ++y) rows[y] = {0, 10, 20, 30, 40, 50, 60, 70, 80};  // lighter: 0
  rows[3] = std::vector<uint8_t>(9, 77);                           // equal is not darker: 0
  rows[4] = {10, 20, 10, 20, 10, 20, 10, 20, 10};                  // 0x55
  rows[7] = {200, 100, 200, 100, 200, 100, 200, 100, 200};         // 0xAA
  return rows;
}

TEST(CoverHash, AFixedPictureHasAKnownHashHoweverItIsStored) {
  const auto rows = fixed_picture();
  for (bool top_down : {false, true})
    for (int bits : {24, 32}) {
      auto hash = bmp_difference_hash(test::grey_bmp(rows, top_down, bits));
      ASSERT_TRUE(hash) << top_down << bits;
      EXPECT_EQ(*hash, 0xFF000000550000AAull) << top_down << bits;
    }
}

TEST(CoverHash, BrightnessWeighsGreenAboveRedAboveBlue) {
  // Starting all black makes each untouched pair equal, hence 0; the three coloured pixels set
  // only the first three bits, 11100000 or 0xE0.
  auto bmp = test::grey_bmp(std::vector<std::vector<uint8_t>>(8, std::vector<uint8_t>(9, 0)));
  // Top row, stored last: pixel 0 pure green, pixel 1 pure red, pixel 2 pure blue (B, G, R bytes).
  const std::size_t top = 54 + 7 * 28;
  bmp[top + 1] = '\xff';
  bmp[top + 3 + 2] = '\xff';
  bmp[top + 6 + 0] = '\xff';
  EXPECT_EQ(bmp_difference_hash(bmp), 0xE000000000000000ull);  // green > red > blue > black
}

TEST(CoverHash, PicturesThatAreNotNineByEightHaveNoHash) {
  const std::string good = test::grey_bmp(fixed_picture());
  // Overwrites one little-endian header field in a copy, so each case differs from a valid bitmap
  // in that field alone.
  auto with = [&](std::size_t at, uint32_t v, int bytes) {
    std::string b = good;
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return b;
  };
  struct Case {
    const char* what;
    std::string bmp;
  };
  // The valid file has 54 + 8 * 28 = 278 bytes. Pixel data at 60 would end at 284, just past it;
  // 0xFFFFFFF0 + 224 would wrap to 208 in 32 bits and seem to fit.
  const Case cases[] = {
      {"short", good.substr(0, 29)},
      {"not BM", "XY" + good.substr(2)},
      {"width 8", with(18, 8, 4)},
      {"height 7", with(22, 7, 4)},
      {"height -9", with(22, static_cast<uint32_t>(-9), 4)},
      {"16 bits", with(28, 16, 2)},
      {"data past the end", with(10, 60, 4)},
      {"rows cut short", good.substr(0, good.size() - 20)},
      {"offset far away", with(10, 0xFFFFFFF0u, 4)},
  };
  for (const auto& c : cases) EXPECT_FALSE(bmp_difference_hash(c.bmp)) << c.what;
}

TEST(CoverHash, SamePictureAtTwoSizesIsCloseAndDifferentPicturesAreNot) {
  auto hash_of = [](const std::string& jpeg) {
    auto bmp = platform::small_bmp(jpeg, 9, 8, fs::temp_directory_path(), "x");
    EXPECT_TRUE(bmp);
    return bmp ? bmp_difference_hash(*bmp) : std::nullopt;
  };
  for (int seed : {1, 2, 5}) {
    auto large = hash_of(test::cover_jpeg(seed, 360, 500));
    auto small = hash_of(test::cover_jpeg(seed, 130, 180));
    ASSERT_TRUE(large && small);
    // The XOR leaves a 1 for each comparison that came out differently, so popcount is the
    // distance between two hashes.
    EXPECT_LE(std::popcount(*large ^ *small), organizer::kSameDistance) << seed;
    auto other = hash_of(test::cover_jpeg(seed + 1, 360, 500));
    ASSERT_TRUE(other);
    EXPECT_GT(std::popcount(*large ^ *other), organizer::kAlikeDistance) << seed;
  }
  EXPECT_FALSE(platform::small_bmp("not a picture", 9, 8, fs::temp_directory_path(), "x"));
}

TEST(CoverHash, FromTheBooksThumbnailAndRememberedPerFileVersion) {
  test::TempDir tmp;
  const fs::path ws = tmp / "ws";
  test::make_workspace(ws);
  const fs::path book = ws / "library" / "A.cbz";
  test::write_book(book, {{"01.jpg", test::cover_jpeg(3, 300, 420)}});
  const fs::path thumbs = system_dir(ws.string()) / "thumbs";
  // The 10 and 20 are made up here, not read from the file, so the test alone decides when the
  // book counts as changed.
  auto first = organizer::cover_hash(book, 10, 20, thumbs);
  ASSERT_TRUE(first);
  // The book changes under the same size and time: the remembered hash still answers.
  test::write_book(book, {{"01.jpg", test::cover_jpeg(4, 300, 420)}});
  EXPECT_EQ(organizer::cover_hash(book, 10, 20, thumbs), first);
  auto changed = organizer::cover_hash(book, 10, 21, thumbs);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed, first);
  // No transient files are left where they were made.
  for (const auto& e : fs::directory_iterator(thumbs)) EXPECT_EQ(e.path().extension(), ".jpg") << e.path();

  const fs::path broken = ws / "library" / "B.cbz";
  test::write_text(broken, "not a zip");
  EXPECT_FALSE(organizer::cover_hash(broken, 9, 9, thumbs));
}

TEST(CoverHash, MacToolArguments) {
  platform::macos::SipsTool tool{"/fake/sips"};
  // Only the argument list is built, so no such tool has to exist; -z takes the height before the
  // width.
  EXPECT_EQ(platform::macos::sips_small_bmp_args(tool, "/t/1f.jpg", "/t/1f.bmp"),
            (std::vector<std::string>{"/fake/sips", "-z", "8", "9", "-s", "format", "bmp", "/t/1f.jpg", "--out",
                                      "/t/1f.bmp"}));
}

}  // namespace
}  // namespace kobarin
