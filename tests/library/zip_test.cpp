/*
 * Checks the zip writer and reader against each other: most tests write an archive into a
 * temporary folder, finish it, then reopen it and compare entries with the payloads kept in
 * memory. Small helpers load and save whole files, so a test can look up header fields by
 * signature, or cut, patch and rewrite an archive before opening it again. Payloads come from
 * fixed seeds, which makes each run repeat the same bytes. The hostile inputs are built by
 * patching bytes or by handing the writer precompressed data with false header fields. External
 * tools are consulted just where they are installed.
 */
#include "library/zip.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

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

// Reads raw bytes to the end of the file. A file that can't be opened gives an empty string, not
// an error.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces any earlier content. The stream closes on return, so the caller can open the file at
// once.
void spit(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

uint32_t crc_of(const std::string& s) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
}

// Noise that Deflate can't shrink; the same seed gives the same bytes on each run.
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
  // The loop stops at or past n, so the last word may be cut to make the length exact.
  s.resize(n);
  return s;
}

// The casts to uint8_t matter: where char is signed, a byte such as 0xff would otherwise extend
// its sign over the high byte.
uint16_t le16(const std::string& s, std::size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }
uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | (uint32_t(le16(s, at + 2)) << 16); }

TEST(ZipWriter, RoundTripsStoredAndDeflateEntries) {
  TempDir dir;
  auto path = dir / "book.cbz";
  std::string jpeg = test::tiny_jpeg(16, 16), text = text_bytes(300000), noise = random_bytes(100000);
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
  // Method 8 alone doesn't prove that anything shrank; the repetitive text must come out below
  // half its size.
  EXPECT_LT(a->entries()[1].compressed_size, text.size() / 2);
  const std::string* want[] = {&jpeg, &text, &noise};
  for (int i = 0; i < 3; ++i) {
    auto r = a->read(a->entries()[i]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *want[i]) << a->entries()[i].name;
    EXPECT_EQ(a->entries()[i].crc32, crc_of(*want[i]));
  }
  // An empty entry has to read as a success holding an empty string, for either method, and not as
  // a failure.
  for (int i = 3; i < 5; ++i) {
    auto r = a->read(a->entries()[i]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "");
  }
  // Lookup takes the whole stored path and minds case: neither the bare file name nor other
  // capitals match.
  ASSERT_NE(a->find("sub/003.bin"), nullptr);
  EXPECT_EQ(a->find("003.bin"), nullptr);
  EXPECT_EQ(a->find("SUB/003.bin"), nullptr);
}

TEST(ZipWriter, WritesTimeModeAndUtf8Flag) {
  TempDir dir;
  auto path = dir / "a.zip";
  auto t = zip::dos_time(1700000000);  // 2023-11-14 22:13:20 UTC
  // DOS dates pack years since 1980, month and day: 43 << 9 | 11 << 5 | 14 is 22382.
  EXPECT_EQ(t.date, uint16_t(((2023 - 1980) << 9) | (11 << 5) | 14));
  // Seconds are kept in steps of two, so 20 seconds are stored as 10.
  EXPECT_EQ(t.time, uint16_t((22 << 11) | (13 << 5) | 10));
  // 0x21 is 1 << 5 | 1 with year 0: 1 January 1980, the earliest date the format can hold.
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
    // finish() ends the writer's life: a later add or a second finish must report failure.
    EXPECT_FALSE(w->add("late", "z", o));
    EXPECT_FALSE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 2u);
  for (const auto& e : a->entries()) {
    EXPECT_EQ(e.mod_time, t.time);
    EXPECT_EQ(e.mod_date, t.date);
    // The upper 16 bits hold the Unix mode, here a regular file with permissions 644.
    EXPECT_EQ(e.external_attributes >> 16, 0100644u);
    // The options never named a method, so this also pins Deflate as the default.
    EXPECT_EQ(e.method, 8);
  }
  // Bit 11 marks a UTF-8 name. It is set for the Japanese name and left clear for plain ASCII.
  EXPECT_EQ(a->entries()[0].flags & 0x800, 0);
  EXPECT_EQ(a->entries()[1].flags & 0x800, 0x800);
  EXPECT_EQ(a->entries()[1].name, "ページ.png");
  // Central directory: made by Unix.
  std::string bytes = slurp(path);
  std::size_t cd = bytes.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  // The field at offset 4 is "version made by"; its high byte names the host system, and 3 is
  // Unix. Readers need that to take the upper attribute bits as a mode.
  EXPECT_EQ(le16(bytes, cd + 4) >> 8, 3);
  // Other tools agree about the archive.
  if (access("/usr/bin/unzip", X_OK) == 0) {
    std::string cmd = "/usr/bin/unzip -tqq '" + path.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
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
    // Forces the 64-bit records for an entry of 5000 bytes, so that path is tested without writing
    // a file of over 4 GiB.
    o.large_file = true;
    ASSERT_TRUE(w->add("big.txt", data, o));
    o.method = Writer::Method::Stored;
    ASSERT_TRUE(w->add("big-stored.txt", data, o));
    ASSERT_TRUE(w->finish());
  }
  std::string bytes = slurp(path);
  // These are the signatures of the Zip64 end record and of the locator that points to it.
  EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);
  EXPECT_NE(bytes.find("PK\x06\x07"), std::string::npos);
  std::size_t cd = bytes.find("PK\x01\x02");
  // Offset 20 is the 32-bit compressed size. All ones there tells a reader to take the real size
  // from the Zip64 extra field.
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
  // The span must start after the local header, including its name and extra field; one byte off
  // and the comparison below fails.
  auto span = a->stored_span(a->entries()[1]);
  ASSERT_TRUE(span) << span.error();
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
    // The classic end record counts entries in 16 bits, up to 65535. Cut to that width, 70000
    // would read as 4464.
    for (int i = 0; i < 70000; ++i) ASSERT_TRUE(w->add(std::to_string(i), "", o));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 70000u);
  EXPECT_EQ(a->entries().back().name, "69999");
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
  // Reads through the archive's own descriptor at the span's offset, which shows that the offset
  // counts from the start of the file.
  ASSERT_EQ(pread(a->fd(), got.data(), got.size(), off_t(span->offset)), ssize_t(got.size()));
  EXPECT_EQ(got, png);
  // Deflated data has no span, since its bytes in the file are not the content.
  EXPECT_FALSE(a->stored_span(*a->find("t.txt")));

  // Covers nothing, one byte, a limit just below the size, the exact size and one beyond it. A
  // limit of 300000 yields all 200000 bytes and is no error.
  for (std::size_t limit : {0ul, 1ul, 65536ul, 199999ul, 200000ul, 300000ul}) {
    auto r = a->read_prefix(*a->find("t.txt"), limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, text.substr(0, limit)) << limit;
  }
  // Here the limit is a cap: an entry above it fails, where read_prefix would return the first
  // 1000 bytes.
  auto small = a->read(*a->find("t.txt"), 1000);
  EXPECT_FALSE(small);
}

TEST(ZipReader, ConcurrentReadsOnOneArchive) {
  TempDir dir;
  auto path = dir / "c.cbz";
  std::vector<test::FixtureEntry> entries;
  // Each entry has its own seed, so data mixed up between threads would differ from what is
  // expected. Odd entries are stored and even ones deflated, to run both read paths together.
  for (int i = 0; i < 16; ++i)
    entries.push_back({std::to_string(i), text_bytes(50000, unsigned(i)),
                       i % 2 ? Writer::Method::Stored : Writer::Method::Deflate});
  ASSERT_TRUE(test::make_cbz(path, entries).ok());
  auto a = Archive::open(path);
  ASSERT_TRUE(a);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads start at different entries (0, 7, 14, 5, ...), and 20 rounds take each of them
        // through all 16, so reads of different and equal entries overlap.
        int i = (t * 7 + round) % 16;
        auto r = a->read(a->entries()[i]);
        if (!r || *r != entries[i].data) ++bad;
      }
    });
  // The threads borrow the archive, the expected data and the counter by reference, so they must
  // end before these go out of scope.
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
  // The trailing slash makes the entry a folder, and its mode carries the directory type 040000 in
  // place of the regular-file one.
  EXPECT_EQ(a->entries()[2].external_attributes >> 16, 040644u);
  EXPECT_EQ(*a->read(*a->find("__MACOSX/._01.jpg")), "junk");
  EXPECT_EQ(*a->read(*a->find("cover.JPG")), test::tiny_jpeg());
}

TEST(ZipReader, RejectsFilesThatAreNoArchive) {
  TempDir dir;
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
  // Cuts at each of the first 200 lengths, where the first headers lie, then at every 97th byte to
  // keep the run short.
  for (std::size_t len = 0; len < full.size(); len += (len < 200 ? 1 : 97)) {
    spit(dir / "cut.cbz", full.substr(0, len));
    auto a = Archive::open(dir / "cut.cbz");
    // Refusing to open is a valid outcome for a cut file.
    if (!a) continue;
    for (const auto& e : a->entries()) (void)a->read(e);  // must not crash; may fail
  }
  // The directory claims more compressed bytes, or a later local header, than the file holds.
  std::size_t cd = full.find("PK\x01\x02");
  // In a central header, offset 20 is the compressed size and 42 the position of the local header.
  for (std::size_t field : {20u, 42u}) {
    std::string lie = full;
    // Little-endian 0x7ffffff0, nearly 2 GiB: far past the end of this file, yet not the all-ones
    // value that would point to a Zip64 field.
    lie.replace(cd + field, 4, "\xf0\xff\xff\x7f");
    spit(dir / "lie.cbz", lie);
    auto b = Archive::open(dir / "lie.cbz");
    // Opening still succeeds, since the lie is noticed when the entry is read. The second entry
    // must stay readable: damage to one doesn't condemn the archive.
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
  // XOR with a nonzero mask is sure to change the byte, while the length stays right, so the
  // checksum is what exposes it.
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
    // 30 bytes of fixed local header and 5 of the name "a.txt" come first; the flips then start
    // about 100 bytes into the data and move on by 37.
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
    // Bit 0 means encrypted. The data itself is plain and its checksum is right, so the flag alone
    // must cause the refusal.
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
  // The span is refused too, or a caller copying straight from the file would get ciphertext as
  // content.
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
    // 1 << 40 doesn't fit the 32-bit size field, so the claim needs the 64-bit one.
    o.large_file = true;
    ASSERT_TRUE(w->add_raw("lie.bin", raw, o));
    ASSERT_TRUE(w->finish());
  }
  auto a = Archive::open(dir / "lie.zip");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->entries()[0].uncompressed_size, 1ull << 40);
  EXPECT_FALSE(a->read(a->entries()[0]));
  EXPECT_FALSE(a->read(a->entries()[0], ~0ull));  // size mismatch at the end
  auto p = a->read_prefix(a->entries()[0], 100);
  EXPECT_FALSE(p);  // it ends before the size it claims: damaged

  // A Deflate bomb: 16 MiB of zeros declared as 10 bytes; max_size stops it.
  std::string zeros(16u << 20, '\0');
  uLongf len = compressBound(uLong(zeros.size()));
  std::string z(len, '\0');
  z_stream s{};
  // Negative window bits give raw Deflate without the zlib header and trailer, the form zip
  // entries hold.
  deflateInit2(&s, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  s.next_in = reinterpret_cast<Bytef*>(zeros.data());
  s.avail_in = uInt(zeros.size());
  s.next_out = reinterpret_cast<Bytef*>(z.data());
  s.avail_out = uInt(z.size());
  // The buffer has room for the worst case, so one call must finish the stream; total_out then
  // gives its real length.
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
  // The declared 10 bytes are below the 1 MiB cap, so comparing the header with the cap would let
  // this pass. The output has to be counted while inflating.
  auto r = b->read(*b->find("bomb"), 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("too large"), std::string::npos);
  EXPECT_FALSE(b->read(*b->find("honest"), 1 << 20));
  // The cap is inclusive: an entry of exactly 16 MiB passes a cap of 16 MiB.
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
  // The end record closes with its comment length, low byte first. This comment has 314 bytes,
  // 0x013a, so 0x3a and 0x01 are written. The false signature lies 309 bytes before the end; read
  // as a record, it would claim a comment of 0x6363 bytes ("cc") where 287 remain.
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
  // Name lengths are 16-bit fields, so 70000 bytes can't be recorded.
  EXPECT_FALSE(w->add(std::string(70000, 'a'), "x"));
  // The writer doesn't create a missing parent folder.
  EXPECT_FALSE(Writer::create(dir / "missing" / "x.zip"));
}

TEST(Fixtures, PicturesDecode) {
  TempDir dir;
  std::string jpeg = test::tiny_jpeg(20, 12), png = test::tiny_png(3, 2, 10, 20, 30);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The signature checks above run everywhere; the decoding below needs the external tools.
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
  // vips prints the mean over all pixel values, so this holds only if the picture data decodes to
  // the expected mid-grey.
  EXPECT_EQ(std::stod(slurp(dir / "avg")), 128.0);
  EXPECT_NE(out.find("20x12"), std::string::npos) << out;
  EXPECT_NE(out.find("3x2"), std::string::npos) << out;
}

}  // namespace
}  // namespace kobarin
