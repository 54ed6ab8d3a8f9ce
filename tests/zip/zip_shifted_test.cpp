// Archives with bytes in front (a self-extracting stub, padding) whose offsets were never
// adjusted: read by the distance between where the directory is and where it was recorded,
// and only where that distance really leads to the directory.

#include <gtest/gtest.h>

#include <random>

#include "library/fixtures.h"
#include "support/temp.h"
#include "zip/zip.h"

namespace kobarin {
namespace {

using zip::Archive;
using zip::Writer;

std::string noise(std::size_t n) {
  std::mt19937 rng(11);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

const std::vector<test::FixtureEntry>& book_entries() {
  static const std::vector<test::FixtureEntry> entries = {
      {"01.jpg", test::tiny_jpeg(16, 16), Writer::Method::Stored},
      {"02.txt", std::string(20000, 'p') + "anel", Writer::Method::Deflate},
      {"ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>", Writer::Method::Deflate},
  };
  return entries;
}

std::string book_bytes(const test::TempDir& dir, bool large_file) {
  auto path = dir / (large_file ? "z64.zip" : "plain.zip");
  auto w = Writer::create(path);
  EXPECT_TRUE(w);
  for (const auto& e : book_entries()) {
    Writer::Options o;
    o.method = e.method;
    o.large_file = large_file;
    EXPECT_TRUE(w->add(e.name, e.data, o));
  }
  EXPECT_TRUE(w->finish());
  return *read_file(path);
}

// `bytes` with its first occurrence of `sig` at or after `from` changed, so it no longer reads as one.
std::string spoil(std::string bytes, const char* sig, std::size_t from = 0) {
  auto at = bytes.find(sig, from, 4);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at] = 'X';
  return bytes;
}

TEST(ZipShifted, BytesInFrontAreReadWhereTheDirectoryReallyIs) {
  test::TempDir dir;
  const std::string plain = book_bytes(dir, false), z64 = book_bytes(dir, true);
  const std::string stub = "#!/bin/sh\nexec unzip \"$0\"\n" + noise(70000);  // longer than the kept tail
  const std::size_t end = plain.rfind("PK\x05\x06");
  struct Case {
    const char* label;
    std::string bytes;
    bool readable;
  } cases[] = {
      {"padding", std::string(4096, '\0') + plain, true},
      {"self-extracting stub", stub + plain, true},
      {"a single byte", "x" + plain, true},
      {"ZIP64 with padding", std::string(512, '\0') + z64, true},
      // The directory is where it was recorded, with bytes after it: no shift.
      {"bytes between directory and end record", plain.substr(0, end) + std::string(100, 'x') + plain.substr(end),
       true},
      // Only a directory that checks out at the shifted place is taken.
      {"shifted directory damaged", std::string(4096, '\0') + spoil(plain, "PK\x01\x02"), false},
      {"shifted first local header missing", std::string(4096, '\0') + spoil(plain, "PK\x03\x04"), false},
      {"no directory either place", spoil(plain, "PK\x01\x02"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_text(dir / "case.zip", c.bytes);
    auto a = Archive::open(dir / "case.zip");
    if (!c.readable) {
      ASSERT_FALSE(a);
      EXPECT_NE(a.error().find("damaged"), std::string::npos) << a.error();
      continue;
    }
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->entries().size(), book_entries().size());
    for (const auto& want : book_entries()) {
      const zip::Entry* e = a->find(want.name);
      ASSERT_NE(e, nullptr) << want.name;
      auto got = a->read(*e);
      ASSERT_TRUE(got) << want.name << ": " << got.error();
      EXPECT_TRUE(*got == want.data) << want.name;
    }
    auto span = a->stored_span(*a->find("01.jpg"));
    ASSERT_TRUE(span) << span.error();
    EXPECT_EQ(c.bytes.substr(span->offset, span->length), book_entries()[0].data);
  }
}

}  // namespace
}  // namespace kobarin
