/*
 * Builds ZIP archives in a temporary folder, opens them again and compares what comes out with the
 * bytes that went in. The archives come from the library's own Writer, from outside programs such
 * as 7z and Python, or from bytes laid down or altered by hand where a broken or unusual shape is
 * wanted. Small helpers give repeatable contents, move whole files to and from disk, and read or
 * write little-endian fields. A parameterised suite near the end runs the same checks over many
 * compression methods, building its archive before the test body starts. Entries must be added
 * before finish(), and the archive is opened only after that.
 */
#include "zip/zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <functional>
#include <map>

#include <fstream>
#include <random>
#include <thread>

#include "library/fixtures.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempDir;
using zip::Archive;
using zip::Writer;

// Reads in binary so that no byte is translated. A file that can't be opened gives an empty
// string, not an error, so a test that needs the contents has to check them.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces whatever the file held. The stream is closed when the function returns, so the bytes
// can be opened by name straight afterwards.
void spit(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// The checksum the ZIP headers carry, taken over the uncompressed bytes. Tests compute it here,
// apart from the library, both to check what the writer recorded and to fill in raw entries.
uint32_t crc_of(const std::string& s) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Bytes like these
// hardly compress, which makes them the counterpart of text_bytes().
std::string random_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Compressible but not trivially so: words from a small vocabulary.
std::string text_bytes(std::size_t n, unsigned seed = 2) {
  static const char* words[] = {"page ", "comic ", "panel ", "ink ", "tone ", "kobarin ", "\n"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  // The last word usually runs past n, so the surplus is cut and the result has exactly n bytes.
  // With n = 0 the loop never runs and the result is empty.
  s.resize(n);
  return s;
}

// The casts to uint8_t matter: where char is signed, a byte of 0xff would otherwise widen to a
// negative number and spoil the upper bits. Bytes 34 12 give 0x1234. There is no range check, so
// at + 1 must lie inside the string.
uint16_t le16(const std::string& s, std::size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }
// Joins two 16-bit halves, the lower one first. The upper half is widened to uint32_t before the
// shift, so a value such as 0xffffffff comes out whole. Four bytes must be present from `at` on.
uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | (uint32_t(le16(s, at + 2)) << 16); }

TEST(ZipWriter, RoundTripsStoredAndDeflateEntries) {
  TempDir dir;
  auto path = dir / "book.cbz";
  std::string jpeg = test::tiny_jpeg(16, 16), text = text_bytes(300000), noise = random_bytes(100000);
  // The two empty entries cover both methods, because an empty Deflate entry still has a stream to
  // decode while an empty stored one has no data at all.
  ASSERT_TRUE(test::make_cbz(path, {{"001.jpg", jpeg, Writer::Method::Stored},
                                    {"002.txt", text, Writer::Method::Deflate},
                                    {"sub/003.bin", noise, Writer::Method::Deflate},
                                    {"empty", "", Writer::Method::Deflate},
                                    {"empty-stored", "", Writer::Method::Stored}})
                  .ok());
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 5u);
  EXPECT_EQ(a->entries()[0].name, "001.jpg");
  EXPECT_EQ(a->entries()[0].method, 0);
  EXPECT_EQ(a->entries()[1].method, 8);
  // Shows that the Deflate entry was really compressed: the vocabulary text must shrink to less
  // than half, which bytes merely labelled as method 8 would not do.
  EXPECT_LT(a->entries()[1].compressed_size, text.size() / 2);
  const std::string* want[] = {&jpeg, &text, &noise};
  // Entries come back in the order they were added, so index i pairs with want[i]. Entries 3 and 4
  // are the empty ones and are checked on their own below.
  for (int i = 0; i < 3; ++i) {
    auto r = a->read(a->entries()[i]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *want[i]) << a->entries()[i].name;
    EXPECT_EQ(a->entries()[i].crc32, crc_of(*want[i]));
  }
  for (int i = 3; i < 5; ++i) {
    auto r = a->read(a->entries()[i]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "");
  }
  // Lookup goes by the whole stored name: neither the last path component alone nor the same path
  // in another case may match.
  ASSERT_NE(a->find("sub/003.bin"), nullptr);
  EXPECT_EQ(a->find("003.bin"), nullptr);
  EXPECT_EQ(a->find("SUB/003.bin"), nullptr);
}

TEST(ZipWriter, WritesTimeModeAndUtf8Flag) {
  TempDir dir;
  auto path = dir / "a.zip";
  auto t = zip::dos_time(1700000000);  // 2023-11-14 22:13:20 UTC
  // The year counts from 1980 in the top seven bits, then four bits of month and five of day: (43
  // << 9) | (11 << 5) | 14 = 22382.
  EXPECT_EQ(t.date, uint16_t(((2023 - 1980) << 9) | (11 << 5) | 14));
  // Seconds are kept in steps of two, so the 20 seconds of 22:13:20 are stored as 10.
  EXPECT_EQ(t.time, uint16_t((22 << 11) | (13 << 5) | 10));
  // 0x21 is month 1, day 1 of year 0, that is 1 January 1980, the earliest date the field can
  // express.
  EXPECT_EQ(zip::dos_time(0).date, 0x21);  // before 1980: clamped
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w);
    Writer::Options o;
    o.mod_time = t.time;
    o.mod_date = t.date;
    ASSERT_TRUE(w->add("ascii.png", "x", o));
    ASSERT_TRUE(w->add("ページ.png", "y", o));
    ASSERT_TRUE(w->finish());
    // Once the directory has been written the archive is complete. A later add, or a second
    // finish, has to be refused, as it would put bytes behind the end record.
    EXPECT_FALSE(w->add("late", "z", o));
    EXPECT_FALSE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 2u);
  for (const auto& e : a->entries()) {
    EXPECT_EQ(e.mod_time, t.time);
    EXPECT_EQ(e.mod_date, t.date);
    // The upper 16 bits hold the Unix mode, here a regular file with permissions 0644. No mode or
    // method was set in the options, so this and the next check pin the defaults.
    EXPECT_EQ(e.external_attributes >> 16, 0100644u);
    EXPECT_EQ(e.method, 8);
  }
  // Flag bit 11 (0x800) declares the name to be UTF-8. It is expected only on the name that needs
  // it; the plain ASCII one goes without.
  EXPECT_EQ(a->entries()[0].flags & 0x800, 0);
  EXPECT_EQ(a->entries()[1].flags & 0x800, 0x800);
  EXPECT_EQ(a->entries()[1].name, "ページ.png");
  // Central directory: made by Unix.
  std::string bytes = slurp(path);
  std::size_t cd = bytes.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  // Offset 4 of a directory header is the "made by" field. Its high byte names the system, and 3
  // is Unix, which tells other tools to read the upper attribute bits as a file mode.
  EXPECT_EQ(le16(bytes, cd + 4) >> 8, 3);
  // Other tools agree about the archive.
  if (access("/usr/bin/unzip", X_OK) == 0) {
    std::string cmd = "/usr/bin/unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

// The DOS fields name no zone, so readers that find the extended timestamp take the time from
// it: extracted under any TZ, a page has the moment it was packed, not one shifted by the zone.
TEST(ZipWriter, ExtendedTimestampGivesTheTrueTimeInEveryZone) {
  TempDir dir;
  auto path = dir / "t.zip";
  const int64_t moment = 1700000000;  // 2023-11-14 22:13:20 UTC
  auto t = zip::dos_time(moment);
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w);
    // The same options object serves all four entries, with one setting changed between adds, so
    // whatever is set here stays in force until it is changed below.
    Writer::Options o;
    o.mod_time = t.time;
    o.mod_date = t.date;
    o.unix_time = moment;
    ASSERT_TRUE(w->add("page.jpg", "x", o));
    o.large_file = true;  // the field sits beside the ZIP64 one
    ASSERT_TRUE(w->add("big.jpg", "y", o));
    o.large_file = false;
    o.unix_time = int64_t(1) << 32;  // beyond the field's range: no field
    ASSERT_TRUE(w->add("late.jpg", "z", o));
    o.unix_time.reset();
    ASSERT_TRUE(w->add("plain.jpg", "p", o));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 4u);
  const std::map<std::string, std::string> contents = {
      {"page.jpg", "x"}, {"big.jpg", "y"}, {"late.jpg", "z"}, {"plain.jpg", "p"}};
  for (const auto& e : a->entries()) {
    EXPECT_EQ(e.mod_time, t.time) << e.name;  // the DOS fields as they were: UTC
    EXPECT_EQ(e.mod_date, t.date) << e.name;
    EXPECT_EQ(*a->read(e), contents.at(e.name));
  }
  // Both copies of the field, as Python reads them from the local headers and the directory.
  std::string script =
      "import struct, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "def ut(extra):\n"
      "    i = 0\n"
      "    while i + 4 <= len(extra):\n"
      "        kind, size = struct.unpack('<HH', extra[i:i + 4])\n"
      "        if kind == 0x5455: return (extra[i + 4], struct.unpack('<i', extra[i + 5:i + 9])[0], size)\n"
      "        i += 4 + size\n"
      "f = open(sys.argv[1], 'rb')\n"
      "for i in z.infolist():\n"
      "    f.seek(i.header_offset + 26)\n"
      "    n, m = struct.unpack('<HH', f.read(4))\n"
      "    f.seek(n, 1)\n"
      "    print(i.filename, ut(i.extra), ut(f.read(m)))\n";
  auto py = dir / "ut.py";
  spit(py, script);
  std::string listing = dir.path().string() + "/listing.txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py.string() + "' '" + path.string() + "' > '" + listing + "'").c_str()), 0);
  // Each tuple is the flag byte, the time and the field's size. Flag 1 says that a modification
  // time is present, and size 5 is that one byte plus the four of the time. The first tuple comes
  // from the directory, the second from the local header.
  EXPECT_EQ(slurp(listing),
            "page.jpg (1, 1700000000, 5) (1, 1700000000, 5)\n"
            "big.jpg (1, 1700000000, 5) (1, 1700000000, 5)\n"
            "late.jpg None None\n"
            "plain.jpg None None\n");
  // Info-ZIP's unzip sets the extracted files' times from it, whatever the zone.
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    // Zone names such as Asia/Tokyo contain a slash, so this is a nested folder and needs
    // create_directories. A folder per zone also keeps unzip from meeting files that an earlier
    // round extracted.
    auto out = dir / zone;
    fs::create_directories(out);
    std::string cmd = std::string("TZ=") + zone + " unzip -qq '" + path.string() + "' page.jpg big.jpg -d '" +
                      out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << zone;
    for (const char* name : {"page.jpg", "big.jpg"}) {
      struct stat st;
      ASSERT_EQ(::stat((out / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, moment) << zone << " " << name;
    }
  }
}

TEST(ZipWriter, LargeFileOptionGivesZip64Records) {
  TempDir dir;
  auto path = dir / "z64.zip";
  std::string data = text_bytes(5000);
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w);
    Writer::Options o;
    o.large_file = true;
    ASSERT_TRUE(w->add("big.txt", data, o));
    o.method = Writer::Method::Stored;
    ASSERT_TRUE(w->add("big-stored.txt", data, o));
    ASSERT_TRUE(w->finish());
  }
  std::string bytes = slurp(path);
  // These are the signatures of the ZIP64 end record and of its locator. Both must be there even
  // though the file is tiny, since the option, not the size, asks for them.
  EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);
  EXPECT_NE(bytes.find("PK\x06\x07"), std::string::npos);
  std::size_t cd = bytes.find("PK\x01\x02");
  // Offset 20 of the directory header is the compressed size. All ones there is the marker that
  // sends a reader to the ZIP64 extra field for the real value.
  EXPECT_EQ(le32(bytes, cd + 20), 0xffffffffu);
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 2u);
  for (const auto& e : a->entries()) {
    EXPECT_EQ(e.uncompressed_size, data.size());
    auto r = a->read(e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, data);
  }
  auto span = a->stored_span(a->entries()[1]);
  ASSERT_TRUE(span) << span.error();
  // The span is counted from the start of the file, so the raw file bytes at that place must be
  // the entry's data. An error in skipping the local header's ZIP64 extra field would shift it.
  EXPECT_EQ(bytes.substr(span->offset, span->length), data);
  if (access("/usr/bin/unzip", X_OK) == 0) {
    std::string cmd = "/usr/bin/unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST(ZipWriter, ManyEntriesNeedZip64Count) {
  TempDir dir;
  auto path = dir / "many.zip";
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w);
    Writer::Options o;
    o.method = Writer::Method::Stored;
    // The classic end record counts entries in 16 bits, at most 65,535. Cut to that width, 70,000
    // would read back as 4,464, so the true count has to come from the ZIP64 record.
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(w->add(std::to_string(i), "", o));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 70000u);
  EXPECT_EQ(a->entries().back().name, "69999");
}

TEST(ZipWriter, FailedWritesAndExistingFiles) {
  TempDir dir;
  // Four gigabytes without the large-file option: the writer's own refusal, before any byte.
  {
    auto w = Writer::create(dir / "big.zip");
    ASSERT_TRUE(w);
    Writer::RawEntry raw;
    // Only the claim is large; the data is a single byte. 5 GiB doesn't fit a 32-bit size field,
    // so the call must fail, yet the writer stays usable: the small entry and finish() after it
    // succeed.
    raw.uncompressed_size = 5ull << 30;
    raw.compressed = "x";
    auto s = w->add_raw("big", raw, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Large file option has not been set");
    EXPECT_TRUE(w->add("small", "ok"));
    EXPECT_TRUE(w->finish());
  }
  // A full disk: the first failure is reported and the writer refuses to go on.
  if (access("/dev/full", W_OK) == 0) {
    auto w = Writer::create("/dev/full");
    ASSERT_TRUE(w) << w.error();
    // Random data doesn't shrink under compression, so there really are about 100,000 bytes to
    // write. /dev/full can be opened but answers writes with "No space left on device", hence the
    // word looked for below.
    auto s = w->add("a", random_bytes(100000));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("space"), std::string::npos) << s.error();
    EXPECT_FALSE(w->add("b", "x"));
    EXPECT_FALSE(w->finish());
  }
  // Create::New never replaces what exists.
  spit(dir / "book.cbz", "precious");
  EXPECT_FALSE(Writer::create(dir / "book.cbz", Writer::Create::New));
  EXPECT_EQ(slurp(dir / "book.cbz"), "precious");
  EXPECT_TRUE(Writer::create(dir / "fresh.cbz", Writer::Create::New));
}

// Low byte first, as ZIP fields are laid out. The wider versions build on this one, so put32 of
// 0x04034b50 gives the bytes 50 4b 03 04, the "PK" signature of a local header.
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, uint16_t(v));
  put16(s, uint16_t(v >> 16));
}
void put64(std::string& s, uint64_t v) {
  put32(s, uint32_t(v));
  put32(s, uint32_t(v >> 32));
}

// One stored entry whose central header gives its offset only in the ZIP64 extra field (as a
// writer does past 4 GiB), with ZIP64 end records. `extra_len` 0 leaves the field out.
std::string zip64_offset_archive(uint16_t extra_len) {
  // `extra_len` must be 0 or at least 8: the field opens with an eight-byte offset and the rest is
  // zero padding, so a value from 1 to 7 would ask for a negative amount of padding.
  std::string z;
  uint32_t crc = crc_of("hello");
  // Local header: 30 fixed bytes, then the one-letter name and the five bytes of data. The
  // directory therefore begins at offset 36.
  put32(z, 0x04034b50);
  put16(z, 45); put16(z, 0); put16(z, 0); put16(z, 0); put16(z, 0x21);
  put32(z, crc); put32(z, 5); put32(z, 5);
  put16(z, 1); put16(z, 0);
  z += "ahello";
  std::size_t cd = z.size();
  put32(z, 0x02014b50);
  put16(z, 0x031e); put16(z, 45); put16(z, 0); put16(z, 0); put16(z, 0); put16(z, 0x21);
  put32(z, crc); put32(z, 5); put32(z, 5);
  // The extra length covers the field's own four-byte header of id and size as well as its
  // contents, so an `extra_len` of 8 is recorded as 12.
  put16(z, 1); put16(z, uint16_t(extra_len ? 4 + extra_len : 0)); put16(z, 0); put16(z, 0); put16(z, 0);
  put32(z, 0100644u << 16);
  // The all-ones offset is the only marker in this header; both sizes are given plainly. A ZIP64
  // field holds just the values that are marked, so its first eight bytes are the offset.
  put32(z, 0xffffffffu);
  z += "a";
  if (extra_len) {
    put16(z, 1);
    put16(z, extra_len);
    put64(z, 0);
    z.append(extra_len - 8, '\0');
  }
  std::size_t cd_size = z.size() - cd, end64 = z.size();
  // The 44 is the size of this 56-byte record without its signature and the size field itself.
  // With `extra_len` 8 the directory takes 46 + 1 + 12 = 59 bytes, so the record starts at 36 + 59
  // = 95.
  put32(z, 0x06064b50); put64(z, 44); put16(z, 45); put16(z, 45); put32(z, 0); put32(z, 0);
  put64(z, 1); put64(z, 1); put64(z, cd_size); put64(z, cd);
  put32(z, 0x07064b50); put32(z, 0); put64(z, end64); put32(z, 1);
  // The classic end record has all ones for counts, size and offset, so the directory can be found
  // only by way of the locator just before it.
  put32(z, 0x06054b50); put16(z, 0); put16(z, 0); put16(z, 0xffff); put16(z, 0xffff);
  put32(z, 0xffffffffu); put32(z, 0xffffffffu); put16(z, 0);
  return z;
}

TEST(ZipReader, Zip64OffsetInExtraField) {
  TempDir dir;
  spit(dir / "a.zip", zip64_offset_archive(8));
  auto a = Archive::open(dir / "a.zip");
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 1u);
  EXPECT_EQ(a->entries()[0].local_header_offset, 0u);
  EXPECT_EQ(*a->read(a->entries()[0]), "hello");
  spit(dir / "b.zip", zip64_offset_archive(0));  // the marker without the field
  EXPECT_FALSE(Archive::open(dir / "b.zip"));
  // The locator pointing elsewhere than a ZIP64 end record.
  std::string z = zip64_offset_archive(8);
  // The file ends with the 20-byte locator and the 22-byte end record, and the record's offset
  // sits 8 bytes into the locator. Flipping its lowest bit turns 95 into 94, one byte before the
  // signature.
  z[z.size() - 22 - 20 + 8] ^= 1;
  spit(dir / "c.zip", z);
  EXPECT_FALSE(Archive::open(dir / "c.zip"));
}

TEST(ZipReader, StoredSpanAndPrefix) {
  TempDir dir;
  auto path = dir / "b.cbz";
  std::string png = test::tiny_png(4, 4, 255, 0, 0), text = text_bytes(200000);
  ASSERT_TRUE(test::make_cbz(path, {{"p.png", png, Writer::Method::Stored}, {"t.txt", text}}).ok());
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  auto span = a->stored_span(*a->find("p.png"));
  ASSERT_TRUE(span) << span.error();
  std::string got(span->length, '\0');
  // Reads through the archive's own descriptor, as a caller would that serves a stored page
  // straight from the file. pread takes an explicit offset and leaves the descriptor's position
  // alone.
  ASSERT_EQ(pread(a->fd(), got.data(), got.size(), off_t(span->offset)), ssize_t(got.size()));
  EXPECT_EQ(got, png);
  // A compressed entry has no run of file bytes equal to its contents, so asking for a span must
  // fail.
  EXPECT_FALSE(a->stored_span(*a->find("t.txt")));

  // The limits cover nothing, one byte, one short of the end, the exact size and beyond it. A
  // limit past the end isn't an error: 300,000 gives all 200,000 bytes.
  for (std::size_t limit : {0ul, 1ul, 65536ul, 199999ul, 200000ul, 300000ul}) {
    auto r = a->read_prefix(*a->find("t.txt"), limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, text.substr(0, limit)) << limit;
  }
  // The size argument of read() is a ceiling, not a cut: an entry larger than it fails, where
  // read_prefix() would return the first part.
  auto small = a->read(*a->find("t.txt"), 1000);
  EXPECT_FALSE(small);
}

TEST(ZipReader, ConcurrentReadsOnOneArchive) {
  TempDir dir;
  auto path = dir / "c.cbz";
  std::vector<test::FixtureEntry> entries;
  for (int i = 0; i < 16; ++i)
    entries.push_back({std::to_string(i), text_bytes(50000, unsigned(i)),
                       i % 2 ? Writer::Method::Stored : Writer::Method::Deflate});
  ASSERT_TRUE(test::make_cbz(path, entries).ok());
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  // All threads read through the one Archive with no lock around it. Mismatches go into an atomic
  // counter that is checked after the joins, which keeps the assertion on the main thread.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // The threads begin on different entries (0, 7, 14, 5, 12, 3, 10, 1), so they read
        // different places of the file at once. Twenty rounds take each of them through all 16
        // entries, stored and compressed alike.
        int i = (t * 7 + round) % 16;
        auto r = a->read(a->entries()[i]);
        if (!r || *r != entries[i].data) ++bad;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(ZipReader, MacosxAndMixedCaseNamesAreListedAsStored) {
  TempDir dir;
  auto path = dir / "m.cbz";
  ASSERT_TRUE(test::make_cbz(path, {{"__MACOSX/._01.jpg", "junk"},
                                    {"cover.JPG", test::tiny_jpeg()},
                                    {"pages/", "", Writer::Method::Stored},
                                    {"Notes.TXT", "n"}})
                  .ok());
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->entries().size(), 4u);
  EXPECT_EQ(a->entries()[0].name, "__MACOSX/._01.jpg");
  EXPECT_TRUE(a->entries()[2].is_dir());
  // The trailing slash makes the entry a folder, and its mode must say so too: 040000 is the
  // directory type, with permissions 0644.
  EXPECT_EQ(a->entries()[2].external_attributes >> 16, 040644u);
  EXPECT_EQ(*a->read(*a->find("__MACOSX/._01.jpg")), "junk");
  EXPECT_EQ(*a->read(*a->find("cover.JPG")), test::tiny_jpeg());
}

TEST(ZipReader, RejectsFilesThatAreNoArchive) {
  TempDir dir;
  // These inputs fail at different points: nothing to read, no signature anywhere, and a signature
  // with only 4 of the end record's 22 bytes behind it, where trusting the match alone would read
  // past the end.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello, this is not a zip file at all\n"},
      {"only-signature", "PK\x05\x06"},
      {"jpeg", test::tiny_jpeg()},
  };
  for (const auto& c : cases) {
    spit(dir / c.name, c.bytes);
    auto a = Archive::open(dir / c.name);
    EXPECT_FALSE(a) << c.name;
  }
  EXPECT_FALSE(Archive::open(dir / "missing.zip"));
  EXPECT_FALSE(Archive::open(dir.path()));  // a folder
}

TEST(ZipReader, TruncatedArchivesFailCleanly) {
  TempDir dir;
  auto path = dir / "t.cbz";
  ASSERT_TRUE(test::make_cbz(path, {{"a.txt", text_bytes(20000)}, {"b.png", test::tiny_png(), Writer::Method::Stored}})
                  .ok());
  std::string full = slurp(path);
  // Cuts at each of the first 200 lengths, where the headers of the first entry lie, then at every
  // 97th to keep the test quick. Opening may succeed or fail; what matters is that neither it nor
  // the reads crash.
  for (std::size_t len = 0; len < full.size(); len += (len < 200 ? 1 : 97)) {
    spit(dir / "cut.cbz", full.substr(0, len));
    auto a = Archive::open(dir / "cut.cbz");
    if (!a) continue;
    for (const auto& e : a->entries()) (void)a->read(e);  // must not crash; may fail
  }
  // The directory claims more compressed bytes, or a later local header, than the file holds.
  std::size_t cd = full.find("PK\x01\x02");
  // Offsets 20 and 42 of the first directory header are its compressed size and its local header
  // offset.
  for (std::size_t field : {20u, 42u}) {
    std::string lie = full;
    // The bytes spell 0x7ffffff0, far beyond the end of the file but not the all-ones ZIP64
    // marker, so the number is taken at face value. Opening still works; the claim is caught when
    // the entry is read, and the second entry stays readable.
    lie.replace(cd + field, 4, "\xf0\xff\xff\x7f");
    spit(dir / "lie.cbz", lie);
    auto b = Archive::open(dir / "lie.cbz");
    ASSERT_TRUE(b) << b.error();
    auto r = b->read(b->entries()[0]);
    ASSERT_FALSE(r) << field;
    EXPECT_NE(r.error().find("damaged"), std::string::npos) << r.error();
    EXPECT_TRUE(b->read(b->entries()[1]));
  }
}

TEST(ZipReader, DamagedAndEncryptedEntriesFail) {
  TempDir dir;
  auto path = dir / "d.cbz";
  std::string text = text_bytes(50000), png = test::tiny_png(8, 8);
  ASSERT_TRUE(test::make_cbz(path, {{"a.txt", text}, {"b.png", png, Writer::Method::Stored}}).ok());
  std::string good = slurp(path);
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  auto span = a->stored_span(*a->find("b.png"));
  ASSERT_TRUE(span);

  // A flipped byte inside stored data: checksum error.
  std::string bad = good;
  bad[span->offset + 20] ^= 0x55;
  spit(dir / "bad1.cbz", bad);
  auto b = Archive::open(dir / "bad1.cbz");
  ASSERT_TRUE(b);
  auto r = b->read(*b->find("b.png"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("b.png"), std::string::npos);
  // Flipped bytes inside Deflate data: an inflate or checksum error, never a crash.
  for (int k = 0; k < 40; ++k) {
    bad = good;
    // 30 header bytes, 5 for the name "a.txt" and 100 more land inside the compressed data. With k
    // up to 39 the flips reach byte 1,578. `bad` is reset from `good` each time, so there is one
    // damaged byte per round.
    bad[30 + 5 + 100 + k * 37] ^= 0xff;
    spit(dir / "bad2.cbz", bad);
    auto c = Archive::open(dir / "bad2.cbz");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->read(*c->find("a.txt"))) << k;
  }

  // Encrypted flag set: refused, with a text saying so.
  {
    auto w = Writer::create(dir / "enc.zip");
    ASSERT_TRUE(w);
    Writer::RawEntry raw;
    raw.method = 0;
    // Bit 0 of the flags marks an encrypted entry. The data is really the plain picture with a
    // correct checksum, so the refusals below can only come from the flag.
    raw.flags = 1;
    raw.crc32 = crc_of(png);
    raw.uncompressed_size = png.size();
    raw.compressed = png;
    ASSERT_TRUE(w->add_raw("x.png", raw, {}));
    ASSERT_TRUE(w->finish());
  }
  auto enc = Archive::open(dir / "enc.zip");
  ASSERT_TRUE(enc);
  EXPECT_TRUE(enc->entries()[0].encrypted());
  auto er = enc->read(enc->entries()[0]);
  ASSERT_FALSE(er);
  EXPECT_NE(er.error().find("encrypted"), std::string::npos);
  EXPECT_FALSE(enc->read_prefix(enc->entries()[0], 10));
  EXPECT_FALSE(enc->stored_span(enc->entries()[0]));
}

TEST(ZipReader, LyingSizesAndBombsAreCapped) {
  TempDir dir;
  // A stored entry claiming 1 TiB: refused up front, no allocation of that size.
  {
    auto w = Writer::create(dir / "lie.zip");
    ASSERT_TRUE(w);
    Writer::RawEntry raw;
    raw.method = 0;
    raw.crc32 = 0;
    raw.uncompressed_size = 1ull << 40;
    raw.compressed = "tiny";
    Writer::Options o;
    // Needed to write the claim at all: 1 TiB doesn't fit 32 bits, and add_raw() refuses such a
    // size without this option.
    o.large_file = true;
    ASSERT_TRUE(w->add_raw("lie.bin", raw, o));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(dir / "lie.zip");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->entries()[0].uncompressed_size, 1ull << 40);
  EXPECT_FALSE(a->read(a->entries()[0]));
  // ~0ull lifts the size limit, so the read has to notice by itself that four bytes of data can't
  // make up the declared size.
  EXPECT_FALSE(a->read(a->entries()[0], ~0ull));  // size mismatch at the end
  auto p = a->read_prefix(a->entries()[0], 100);
  EXPECT_FALSE(p);  // it ends before the size it claims: damaged

  // A Deflate bomb: 16 MiB of zeros declared as 10 bytes; max_size stops it.
  std::string zeros(16u << 20, '\0');
  uLongf len = compressBound(uLong(zeros.size()));
  std::string z(len, '\0');
  z_stream s{};
  // Negative window bits ask zlib for raw Deflate without its own header and trailer, which is the
  // form a ZIP entry holds. The whole stream is made in one call, so the output buffer must be
  // large enough for Z_STREAM_END to come back.
  deflateInit2(&s, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  s.next_in = reinterpret_cast<Bytef*>(zeros.data());
  s.avail_in = uInt(zeros.size());
  s.next_out = reinterpret_cast<Bytef*>(z.data());
  s.avail_out = uInt(z.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  z.resize(s.total_out);
  deflateEnd(&s);
  {
    auto w = Writer::create(dir / "bomb.zip");
    ASSERT_TRUE(w);
    Writer::RawEntry raw;
    raw.method = 8;
    raw.crc32 = crc_of(zeros);
    raw.uncompressed_size = 10;
    raw.compressed = z;
    ASSERT_TRUE(w->add_raw("bomb", raw, {}));
    raw.uncompressed_size = zeros.size();
    ASSERT_TRUE(w->add_raw("honest", raw, {}));
    ASSERT_TRUE(w->finish());
  }
  auto b = Archive::open(dir / "bomb.zip");
  ASSERT_TRUE(b);
  // The 1 MiB allowed here is far above the declared 10 bytes, so the limit can't be what stops
  // the read. The message shows that it was the declared size.
  auto r = b->read(*b->find("bomb"), 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("more than its declared 10 bytes"), std::string::npos) << r.error();
  EXPECT_FALSE(b->read(*b->find("honest"), 1 << 20));
  // The limit is inclusive: 16 MiB of contents pass a limit of exactly 16 MiB, while the 1 MiB
  // above is refused.
  auto ok = b->read(*b->find("honest"), 16u << 20);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), zeros.size());
}

TEST(ZipReader, FindsEndRecordBehindComment) {
  TempDir dir;
  auto path = dir / "c.zip";
  ASSERT_TRUE(test::make_cbz(path, {{"a", "alpha"}}).ok());
  std::string bytes = slurp(path);
  // A comment that itself holds an end-record signature must not fool the search.
  std::string comment = "note PK\x05\x06 fake";
  comment += std::string(300, 'c');
  // The last two bytes of the end record give the comment's length, low byte first. The comment
  // has 14 + 300 = 314 bytes, so they become 0x3a and 0x01. Read as an end record, the false
  // signature would claim a comment of 25,443 bytes ("cc") where only 287 follow.
  bytes[bytes.size() - 2] = char(comment.size() & 0xff);
  bytes[bytes.size() - 1] = char(comment.size() >> 8);
  spit(path, bytes + comment);
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 1u);
  EXPECT_EQ(*a->read(a->entries()[0]), "alpha");
}

TEST(ZipWriter, RefusesBadNames) {
  TempDir dir;
  auto w = Writer::create(dir / "n.zip");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->add("", "x"));
  // Name lengths are 16-bit fields, so 70,000 bytes can't be recorded and would be cut to a wrong
  // length if let through.
  EXPECT_FALSE(w->add(std::string(70000, 'a'), "x"));
  EXPECT_FALSE(Writer::create(dir / "missing" / "x.zip"));
}

TEST(Fixtures, PicturesDecode) {
  TempDir dir;
  std::string jpeg = test::tiny_jpeg(20, 12), png = test::tiny_png(3, 2, 10, 20, 30);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The signature checks above need no outside program and run everywhere; from here on the
  // pictures are judged by a real decoder, if there is one.
  if (access("/usr/bin/vipsheader", X_OK) != 0) GTEST_SKIP() << "vipsheader not installed";
  spit(dir / "a.jpg", jpeg);
  spit(dir / "a.png", png);
  std::string cmd = "/usr/bin/vipsheader '" + (dir / "a.jpg").string() + "' '" + (dir / "a.png").string() +
                    "' > '" + (dir / "out").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "out");
  std::string out = slurp(dir / "out");
  // Decoding every pixel, not only the header.
  std::string decode = "/usr/bin/vips avg '" + (dir / "a.jpg").string() + "' > '" + (dir / "avg").string() + "' 2>&1";
  ASSERT_EQ(std::system(decode.c_str()), 0) << slurp(dir / "avg");
  // An average of exactly 128 over all pixels means that the picture decoded to the even mid-grey
  // expected of it; a damaged scan would most likely move it.
  EXPECT_EQ(std::stod(slurp(dir / "avg")), 128.0);
  EXPECT_NE(out.find("20x12"), std::string::npos) << out;
  EXPECT_NE(out.find("3x2"), std::string::npos) << out;
}

}  // namespace
}  // namespace kobarin

// ---- Every compression method, with archives made by other tools where ours doesn't write one.

namespace kobarin {
namespace {

// Runs a program (no shell) in `cwd`, output discarded; the exit status, or -1.
int run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
  // The pointers lead into the strings of `argv`, which must stay alive until the child has been
  // started. The list has to end in a null pointer, as for exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The folder changes in the child alone, so tests can pass bare file names without moving the
  // test process itself.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawn doesn't search PATH, so argv[0] has to be a full path. It returns an error number
  // instead of setting errno, hence the comparison with 0.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child ends; without the retry `status` would still
  // be 0 and pass for success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Contents {
  std::string name, data;
};

// Each entry stresses something different: ordinary text, a long run that packs to almost nothing,
// data that doesn't shrink, a picture and an empty file. The tests look up "text.txt" and
// "zeros.bin" by name and take contents[0] to be the text, so keep both names and the order.
std::vector<Contents> method_contents() {
  return {{"text.txt", text_bytes(300000, 7)},
          {"zeros.bin", std::string(1u << 20, '\0')},
          {"noise.bin", random_bytes(70000, 9)},
          {"page.jpg", test::tiny_jpeg(64, 64)},
          {"empty.txt", ""}};
}

std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The output is first sized for the worst case and then cut to what was written. A failed call
  // returns an error code in the same number, which must not be used as a length, so it gives an
  // empty string instead.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::string xz_compress(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  // `pos` starts at 0 and the encoder moves it past what it wrote, so it is the length of the
  // finished .xz stream.
  out.resize(pos);
  return out;
}

// The ZIP form of LZMA without an end marker (flag bit 1 clear): the entry's size ends it.
std::string lzma_no_marker(const std::string& data) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  // With no extension flags the encoder may not write an end marker, which is what this variant is
  // for.
  opt.ext_flags = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  if (lzma_properties_encode(&filters[0], props) != LZMA_OK) return "";
  // The ZIP prefix of an LZMA entry: two version bytes, the properties' size (5, low byte first),
  // then the properties, 9 bytes in all. The explicit length 4 is needed because the literal
  // contains a zero byte that would otherwise end it.
  std::string out = std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5);
  std::size_t head = out.size(), pos = 0;
  // Half as much again plus 1,024 bytes leaves room for data that grows when encoded, and for the
  // empty entry, which still produces a few bytes.
  out.resize(head + data.size() + data.size() / 2 + 1024);
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<uint8_t*>(out.data() + head), &pos, out.size() - head) != LZMA_OK)
    return "";
  out.resize(head + pos);
  return out;
}

// Writes the archive for one case into `dir`; false (with the reason) when a tool is missing.
struct MethodCase {
  const char* label;
  uint16_t method;  // the method the entries must carry, for compressible contents
  const char* tool; // needed program, or nullptr
  // `dir` is where a tool finds its input files; the cases that compress within the test ignore
  // it. The archive must hold all the given contents under their own names.
  std::function<bool(const fs::path& dir, const std::vector<Contents>&, const fs::path& zip)> make;
};

// The files carry the entries' names, so a tool started in `dir` and given those bare names
// records exactly the names the tests look up.
bool write_inputs(const fs::path& dir, const std::vector<Contents>& cs) {
  for (const auto& c : cs) spit(dir / c.name, c.data);
  return true;
}

std::vector<std::string> names_of(const std::vector<Contents>& cs) {
  std::vector<std::string> v;
  for (const auto& c : cs) v.push_back(c.name);
  return v;
}

bool with_7z(const fs::path& dir, const std::vector<Contents>& cs, const fs::path& zip, const char* m) {
  write_inputs(dir, cs);
  // The archive type is given outright and -mm picks the method inside it. The input names follow
  // as relative paths, which works because run_tool() starts 7z in `dir`.
  std::vector<std::string> argv = {"/usr/bin/7z", "a", "-tzip", std::string("-mm=") + m, zip.string()};
  for (auto& n : names_of(cs)) argv.push_back(n);
  return run_tool(argv, dir) == 0;
}

// `m` is the name of a zipfile constant, such as ZIP_LZMA, which the script looks up with getattr.
// Under -c the arguments start at sys.argv[1]: archive, method, then the files.
bool with_python(const fs::path& dir, const std::vector<Contents>& cs, const fs::path& zip, const char* m) {
  write_inputs(dir, cs);
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-c",
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', compression=getattr(zipfile, sys.argv[2])) as z:\n"
      "    for n in sys.argv[3:]: z.write(n)\n",
      zip.string(), m};
  for (auto& n : names_of(cs)) argv.push_back(n);
  return run_tool(argv, dir) == 0;
}

// For methods the Writer isn't asked to compress itself. `compress` must return the exact form
// that `method` stands for in a ZIP entry, since the writer is handed finished bytes; checksum and
// size still describe the unpacked data.
bool with_raw(const std::vector<Contents>& cs, const fs::path& zip, uint16_t method,
              std::string (*compress)(const std::string&)) {
  auto w = Writer::create(zip);
  if (!w) return false;
  for (const auto& c : cs) {
    std::string packed = compress(c.data);
    Writer::RawEntry raw;
    raw.method = method;
    raw.crc32 = crc_of(c.data);
    raw.uncompressed_size = c.data.size();
    raw.compressed = packed;
    if (!w->add_raw(c.name, raw, {})) return false;
  }
  return w->finish().ok();
}

// The numbers are ZIP method ids: 0 stored, 8 Deflate, 9 Deflate64, 12 bzip2, 14 LZMA, 93
// Zstandard and 95 xz. Several methods appear with more than one producer because tools differ in
// details, such as whether LZMA data ends in a marker.
std::vector<MethodCase> method_cases() {
  using D = const fs::path&;
  using C = const std::vector<Contents>&;
  return {
      {"ours-stored", 0, nullptr,
       [](D, C cs, D zip) {
         std::vector<test::FixtureEntry> es;
         for (const auto& c : cs) es.push_back({c.name, c.data, Writer::Method::Stored});
         return test::make_cbz(zip, es).ok();
       }},
      {"ours-deflate", 8, nullptr,
       [](D, C cs, D zip) {
         std::vector<test::FixtureEntry> es;
         for (const auto& c : cs) es.push_back({c.name, c.data, Writer::Method::Deflate});
         return test::make_cbz(zip, es).ok();
       }},
      {"7z-copy", 0, "/usr/bin/7z", [](D d, C cs, D zip) { return with_7z(d, cs, zip, "Copy"); }},
      {"7z-deflate", 8, "/usr/bin/7z", [](D d, C cs, D zip) { return with_7z(d, cs, zip, "Deflate"); }},
      {"7z-deflate64", 9, "/usr/bin/7z", [](D d, C cs, D zip) { return with_7z(d, cs, zip, "Deflate64"); }},
      {"7z-bzip2", 12, "/usr/bin/7z", [](D d, C cs, D zip) { return with_7z(d, cs, zip, "BZip2"); }},
      {"7z-lzma", 14, "/usr/bin/7z", [](D d, C cs, D zip) { return with_7z(d, cs, zip, "LZMA"); }},
      {"zip-bzip2", 12, "/usr/bin/zip",
       [](D d, C cs, D zip) {
         write_inputs(d, cs);
         std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-Z", "bzip2", zip.string()};
         for (auto& n : names_of(cs)) argv.push_back(n);
         return run_tool(argv, d) == 0;
       }},
      {"python-lzma", 14, "/usr/bin/python3", [](D d, C cs, D zip) { return with_python(d, cs, zip, "ZIP_LZMA"); }},
      {"python-bzip2", 12, "/usr/bin/python3",
       [](D d, C cs, D zip) { return with_python(d, cs, zip, "ZIP_BZIP2"); }},
      {"raw-zstd", 93, nullptr, [](D, C cs, D zip) { return with_raw(cs, zip, 93, zstd_compress); }},
      {"raw-lzma-no-marker", 14, nullptr, [](D, C cs, D zip) { return with_raw(cs, zip, 14, lzma_no_marker); }},
      {"raw-xz", 95, nullptr, [](D, C cs, D zip) { return with_raw(cs, zip, 95, xz_compress); }},
  };
}

// Test names and failure messages show the case's label, not the bytes of the struct.
void PrintTo(const MethodCase& mc, std::ostream* os) { *os << mc.label; }

// Each case's archive of method_contents(), made in SetUp (skipped when its tool is missing).
class ZipMethods : public ::testing::TestWithParam<MethodCase> {
 protected:
  // Both the skip and a failed assertion here keep the test body from running, so the bodies can
  // rely on the archive being there.
  void SetUp() override {
    const auto& mc = GetParam();
    if (mc.tool && access(mc.tool, X_OK) != 0) GTEST_SKIP() << mc.tool << " is not installed";
    ASSERT_TRUE(mc.make(dir.path(), contents, zip)) << "could not make the archive";
  }
  TempDir dir;
  std::vector<Contents> contents = method_contents();
  // Must stay below `dir`: members are initialised in the order they are declared, and this path
  // is built from it.
  fs::path zip = dir / "m.zip";
};

TEST_P(ZipMethods, ReadsEveryEntry) {
  const auto& mc = GetParam();
  auto a = Archive::open(zip);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), contents.size());
  for (const auto& c : contents) {
    const auto* e = a->find(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    // Only the text is held to the case's method. A tool may store an entry plainly when
    // compression gains nothing, as with the noise or the empty file.
    if (c.name == "text.txt") {
      EXPECT_EQ(e->method, mc.method);
    }
    auto r = a->read(*e);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_TRUE(*r == c.data) << c.name;
    auto p = a->read_prefix(*e, 1000);
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    EXPECT_EQ(*p, c.data.substr(0, 1000)) << c.name;
    if (c.data.size() > 1000) {
      EXPECT_FALSE(a->read(*e, 1000)) << c.name;
    }
  }

  // A damaged copy of the compressible entry: an error, never a crash or wrong bytes.
  const auto* e = a->find("text.txt");
  std::string bytes = slurp(zip);
  // The data begins after the 30 fixed bytes, the name and the extra field. Both lengths come from
  // the local header (offsets 26 and 28), because its extra field may differ in size from the one
  // in the directory. A name of 8 bytes and no extra field gives 38 bytes past the header's start.
  uint64_t at = e->local_header_offset + 30 + le16(bytes, e->local_header_offset + 26) +
                le16(bytes, e->local_header_offset + 28);
  // One flip in the middle of the data and one in its very last byte, where a decoder that stops
  // as soon as it has enough output might never look.
  for (uint64_t k : {e->compressed_size / 2, e->compressed_size - 1}) {
    std::string bad = bytes;
    bad[at + k] ^= 0x5a;
    spit(dir / "bad.zip", bad);
    auto b = Archive::open(dir / "bad.zip");
    ASSERT_TRUE(b);
    auto r = b->read(*b->find("text.txt"));
    EXPECT_FALSE(r) << "flipped byte " << k;
  }
}

// Rewrites the size that the central directory (and the local header) declare for `name`.
void declare_size(std::string& bytes, const std::string& name, uint32_t size) {
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // Both the text and the length of the name must agree, or "a" would also match "a.txt". This
    // also passes over a signature that turns up by chance inside packed data.
    if (bytes.compare(at + 46, le16(bytes, at + 28), name) != 0 || le16(bytes, at + 28) != name.size()) continue;
    std::string v;
    put32(v, size);
    // Offset 24 in the directory header and offset 22 in the local one are the uncompressed size;
    // the directory's offset 42 leads from one to the other. Both change, so the two headers keep
    // agreeing and the contents are the only thing that contradicts them.
    bytes.replace(at + 24, 4, v);
    bytes.replace(le32(bytes, at + 42) + 22, 4, v);
    return;
  }
  ADD_FAILURE() << name << " is not in the directory";
}

// A bomb: 1 MiB of zeros declared as 1,000 bytes. Decoding stops at the first byte past the
// declared size, so even a read allowed far more than that reports the entry damaged.
TEST_P(ZipMethods, StopsAtTheDeclaredSize) {
  std::string bytes = slurp(zip);
  declare_size(bytes, "zeros.bin", 1000);
  spit(dir / "bomb.zip", bytes);
  auto a = Archive::open(dir / "bomb.zip");
  ASSERT_TRUE(a) << a.error();
  const auto* e = a->find("zeros.bin");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->uncompressed_size, 1000u);
  // Both limits are above the declared 1,000 bytes, so neither can be the reason for the refusal.
  for (uint64_t max_size : {zip::kDefaultMaxEntrySize, uint64_t(4096)}) {
    auto r = a->read(*e, max_size);
    ASSERT_FALSE(r) << max_size;
    EXPECT_NE(r.error().find("damaged"), std::string::npos) << r.error();
  }
  // 500 bytes lie within the declared size, so this prefix is served without reaching the
  // contradiction. Asking for 5,000 runs into it and must fail.
  auto head = a->read_prefix(*e, 500);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(*head, std::string(500, '\0'));
  EXPECT_FALSE(a->read_prefix(*e, 5000));
  // The other entries are untouched.
  auto text = a->read(*a->find("text.txt"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(*text == contents[0].data);
}

INSTANTIATE_TEST_SUITE_P(All, ZipMethods, ::testing::ValuesIn(method_cases()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in test
                           // names, so "7z-lzma" becomes "7z_lzma". Labels must still differ after
                           // this change, as the names have to be unique.
                           std::string n = info.param.label;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// An LZMA header asking for a 4 GiB dictionary: no read needs more of it than the bytes it
// may produce, so whole and prefix reads of a small entry succeed; an entry declaring
// gigabytes, read without a size limit, is refused rather than given the memory.
TEST(ZipReader, LzmaDictionaryFromTheHeaderIsBounded) {
  TempDir dir;
  std::vector<Contents> cs = {{"a.txt", text_bytes(100000, 5)}};
  ASSERT_TRUE(with_raw(cs, dir / "l.zip", 14, [](const std::string& d) {
    std::string packed = lzma_no_marker(d);
    // The prefix is four bytes, then one byte of coding parameters, so the dictionary size is at
    // offset 5. Four 0xff bytes ask for 4 GiB less one byte.
    packed.replace(5, 4, "\xff\xff\xff\xff");
    return packed;
  }));
  auto a = Archive::open(dir / "l.zip");
  ASSERT_TRUE(a);
  auto whole = a->read(a->entries()[0]);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(*whole == cs[0].data);
  auto p = a->read_prefix(a->entries()[0], 1000);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, cs[0].data.substr(0, 1000));

  std::string bytes = slurp(dir / "l.zip");
  // 0xf0000000 is 3.75 GiB, still below the all-ones value that would be taken for a ZIP64 marker.
  declare_size(bytes, "a.txt", 0xf0000000u);
  spit(dir / "huge.zip", bytes);
  auto h = Archive::open(dir / "huge.zip");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->read(h->entries()[0]));  // above the default limit
  // With the limit lifted the entry's claimed size no longer stops the read, so the refusal has to
  // come from the decoder's memory bound, as the message confirms.
  auto r = h->read(h->entries()[0], ~0ull);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("memory"), std::string::npos) << r.error();
}

// Deflate64's own codes, which no tool is sure to emit: length code 285 with its 16 extra
// bits, and distance codes 30 and 31 reaching past 32 KiB.
class BitWriter {
 public:
  void bits(uint32_t v, int n) {  // least significant bit first (extra bits, headers)
    for (int i = 0; i < n; ++i) bit((v >> i) & 1);
  }
  void code(uint32_t v, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Fills the current byte with zero bits and adds nothing when the output already ends on a byte.
  // It must be called before raw() and at the end of a stream, or the bits still held back are
  // misplaced or lost.
  void align() {
    while (count_) bit(0);
  }
  // Goes straight to the output, past the pending bits, so the writer has to be aligned first.
  void raw(const std::string& s) { out += s; }
  std::string out;

 private:
  // Bits fill a byte from its lowest place upwards. bits(1, 1) followed by bits(1, 2) puts in 1,
  // 1, 0, which leaves 3 in the accumulator until five more bits complete the byte.
  void bit(uint32_t b) {
    acc_ |= b << count_;
    if (++count_ == 8) {
      out.push_back(char(acc_));
      acc_ = count_ = 0;
    }
  }
  uint32_t acc_ = 0;
  // Number of bits waiting in `acc_`, from 0 to 7 between calls; both return to 0 when a byte is
  // full.
  int count_ = 0;
};

TEST(Deflate64, LongLengthsAndFarDistances) {
  // Long enough for distances past 32 KiB to land inside it, yet short enough for the 16-bit
  // length of a single stored block. Being random, it shows up a copy taken from the wrong place.
  std::string history = random_bytes(50000, 3);
  BitWriter bw;
  bw.bits(0, 1);  // a stored block, not the last
  bw.bits(0, 2);
  bw.align();
  bw.bits(uint32_t(history.size()), 16);
  // A stored block gives its length twice, the second time with all bits inverted: 50,000 is
  // followed by 15,535.
  bw.bits(uint32_t(~history.size()) & 0xffff, 16);
  bw.raw(history);
  bw.bits(1, 1);  // the last block, fixed codes
  bw.bits(1, 2);
  std::string want = history;
  // Writes one match to the stream and carries out the same copy on `want`, so the expected bytes
  // grow along with the input. `dist_code` must be 30 or 31.
  auto match = [&](uint32_t len_extra, int dist_code, uint32_t dist_extra) {
    // In the fixed code, symbols 280 to 287 take eight bits from 0xc0 up, so 285 is 0xc5.
    bw.code(0xc0 + (285 - 280), 8);  // length code 285
    bw.bits(len_extra, 16);
    bw.code(uint32_t(dist_code), 5);
    bw.bits(dist_extra, 14);
    // Deflate64 gives length code 285 a base of 3 with 16 extra bits. Code 30 starts at distance
    // 32,769 and code 31 at 49,153, each with 14 extra bits.
    std::size_t len = 3 + len_extra, dist = (dist_code == 30 ? 32769 : 49153) + dist_extra;
    // Copies byte by byte because `want` grows as it goes: the source position moves along with
    // the end, and a length greater than the distance would repeat bytes just written. The first
    // match starts at 50,000 - 32,869 = 17,131.
    for (std::size_t i = 0; i < len; ++i) want.push_back(want[want.size() - dist]);
  };
  match(1000, 30, 100);    // 1003 bytes from 32,869 back
  match(40000, 31, 500);   // 40,003 bytes from 49,653 back (overlapping the copy above)
  match(0, 30, 0);
  bw.code(0, 7);  // end of block
  bw.align();

  TempDir dir;
  auto path = dir / "d64.zip";
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w);
    Writer::RawEntry raw;
    raw.method = 9;
    raw.crc32 = crc_of(want);
    raw.uncompressed_size = want.size();
    raw.compressed = bw.out;
    ASSERT_TRUE(w->add_raw("x", raw, {}));
    // The same stream cut short, and one reaching back before its first byte.
    raw.compressed = std::string_view(bw.out).substr(0, bw.out.size() - 20);
    ASSERT_TRUE(w->add_raw("cut", raw, {}));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  auto r = a->read(*a->find("x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), want.size());
  EXPECT_TRUE(*r == want);
  EXPECT_FALSE(a->read(*a->find("cut")));
}

TEST(Deflate64, DistanceBeforeTheStartIsAnError) {
  BitWriter bw;
  bw.bits(1, 1);
  bw.bits(1, 2);
  // Literals 0 to 143 have eight-bit fixed codes starting at 0x30. This one byte is the whole
  // history the match below can draw on.
  bw.code(0x30 + 'a', 8);           // literal 'a'
  bw.code(0xc0 + (285 - 280), 8);   // length code 285
  bw.bits(0, 16);
  bw.code(1, 5);                    // distance 2: one byte too far
  bw.code(0, 7);
  bw.align();
  TempDir dir;
  auto path = dir / "far.zip";
  {
    auto w = Writer::create(path);
    ASSERT_TRUE(w);
    Writer::RawEntry raw;
    raw.method = 9;
    // One literal plus a match of three bytes makes four, so the declared size fits the stream and
    // can't be the cause of the failure. The message must name the distance.
    raw.uncompressed_size = 4;
    raw.compressed = bw.out;
    ASSERT_TRUE(w->add_raw("x", raw, {}));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  auto r = a->read(a->entries()[0]);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("distance"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kobarin
