// The reader keeps the end of the file from opening and serves entries from it; entries that
// straddle its start, or lie before it, must read exactly the same.

#include <gtest/gtest.h>

#include <random>

#include "library/fixtures.h"
#include "zip/zip.h"
#include "support/temp.h"

namespace kobarin {
namespace {

TEST(ZipTail, EntriesOnEitherSideOfTheKeptTailReadTheSame) {
  test::TempDir dir;
  std::mt19937 rng(7);
  // Entries of uneven sizes, alternating methods, so that local headers and data cross every
  // boundary the reader draws; big enough in total for the file to be much longer than the tail.
  std::vector<test::FixtureEntry> entries;
  for (int i = 0; i < 90; ++i) {
    std::string data(static_cast<std::size_t>(50 + rng() % 1500), '\0');
    for (auto& c : data) c = static_cast<char>(i % 3 ? rng() : 'a' + rng() % 3);
    entries.push_back({"p" + std::to_string(i) + ".jpg", data,
                       i % 2 ? zip::Writer::Method::Deflate : zip::Writer::Method::Stored});
  }
  entries.push_back({"big.png", std::string(300 << 10, 'x'), zip::Writer::Method::Stored});
  entries.push_back({"ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>", zip::Writer::Method::Deflate});
  for (bool big_last : {false, true}) {
    if (big_last) std::rotate(entries.begin() + 90, entries.begin() + 91, entries.end());
    const fs::path path = dir / (big_last ? "b.cbz" : "a.cbz");
    ASSERT_TRUE(test::make_cbz(path, entries));
    auto archive = zip::Archive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->entries().size(), entries.size());
    for (const auto& want : entries) {
      const zip::Entry* e = archive->find(want.name);
      ASSERT_NE(e, nullptr) << want.name;
      auto got = archive->read(*e);
      ASSERT_TRUE(got) << want.name << ": " << got.error();
      EXPECT_EQ(*got, want.data) << want.name;
      auto prefix = archive->read_prefix(*e, 10);
      ASSERT_TRUE(prefix);
      EXPECT_EQ(*prefix, want.data.substr(0, 10));
    }
  }
}

TEST(ZipTail, DamageInsideTheKeptTailIsStillCaught) {
  test::TempDir dir;
  const fs::path path = dir / "d.cbz";
  ASSERT_TRUE(test::make_cbz(path, {{"a.jpg", std::string(2000, 'q'), zip::Writer::Method::Stored},
                                    {"b.jpg", std::string(2000, 'r'), zip::Writer::Method::Stored}}));
  auto bytes = *read_file(path);
  auto at = bytes.find(std::string(2000, 'r'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1000] = 's';
  ASSERT_TRUE(write_file_atomic(path, bytes));
  auto archive = zip::Archive::open(path);
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->read(*archive->find("a.jpg")));
  auto bad = archive->read(*archive->find("b.jpg"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("checksum"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace kobarin
