/*
 * Checks the colour tags of book files, from pure functions up to operations on books by key. The
 * lowest layer turns a property list, XML or binary, into a list of entries and back; the next
 * finds the colours in a list or rebuilds it around new ones; the top layer keeps the list in an
 * extended attribute of a real file. Tests on files work in a temporary folder of their own and
 * are skipped where its file system reports no support for such attributes. Changing colours
 * starts from the stored list, so other tags survive.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <sys/xattr.h>
#include <unistd.h>

#include "library/tags.h"
#include "platform/platform.h"

namespace kobarin {
namespace {

using Entries = std::vector<std::string>;
using Colors = std::vector<uint8_t>;

// Gives each test a new folder, made in SetUp and removed in TearDown. store() puts a list into
// the attribute without going through set_tag_colors, and raw() returns the stored bytes, which
// lets a test tell a removed attribute from one that merely holds no tags.
class TagFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kobarin-tags-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the name is usable as dir_ only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::path probe = file("probe");
    // Only "not supported" skips the test. If the attribute fails for another reason, the test
    // still runs and shows the failure itself.
    if (::setxattr(probe.c_str(), "user.kobarin-probe", "1", 1, 0) != 0 && errno == ENOTSUP)
      GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
  }
  void TearDown() override {
    // With an error code remove_all doesn't throw, so a failed cleanup doesn't turn into a test
    // failure.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path file(const std::string& name) {
    fs::path p = dir_ / name;
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before the path is handed out.
    std::ofstream(p) << "book";
    return p;
  }
  void store(const fs::path& p, const Entries& entries) {
    auto bytes = encode_tag_list(entries);
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::write_tag_attribute(p, *bytes));
  }
  // The attribute exactly as stored; nullopt when absent.
  std::optional<std::string> raw(const fs::path& p) {
    // There are two levels: the outer one says whether reading worked, the inner one whether the
    // attribute exists. A failed read is reported here and then looks like an absent attribute to
    // the caller.
    auto r = platform::read_tag_attribute(p);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  fs::path dir_;
};

TEST(TagList, ReadsAHandBuiltBinaryList) {
  // bplist00; object 0: array of one ref (1); object 1: ASCII string of 5 bytes;
  // offset table (1-byte offsets 8 and 10) at 16; trailer: offset size 1, ref size 1,
  // 2 objects, top object 0, offset table at 16.
  std::string b = "bplist00";
  // The offsets follow from the lengths: 8 bytes of header put the array at 8, its 2 bytes put the
  // string at 10, and the string's 6 put the table at 16. A longer string would move the table,
  // and the last number of the trailer with it.
  b += std::string("\xA1\x01", 2);
  b += std::string("\x55Red\n6", 6);
  b += std::string("\x08\x0A", 2);
  // The lengths are spelled out from here on because a zero byte would otherwise end the literal
  // early.
  b += std::string(6, '\0');
  b += std::string("\x01\x01", 2);
  b += std::string("\0\0\0\0\0\0\0\x02", 8);
  b += std::string(8, '\0');
  b += std::string("\0\0\0\0\0\0\0\x10", 8);
  auto r = parse_tag_list(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Entries{"Red\n6"});
}

TEST(TagList, ReadsXmlAndRoundTripsBinary) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<array>\n\t<string>Work</string>\n\t<string>Green\n2</string>\n"
      "\t<string>Überprüfen</string>\n</array>\n</plist>\n";
  auto r = parse_tag_list(xml);
  ASSERT_TRUE(r);
  // The line break between name and number belongs to the entry and must be kept, while the layout
  // between the elements is dropped.
  EXPECT_EQ(*r, (Entries{"Work", "Green\n2", "Überprüfen"}));

  auto bin = encode_tag_list(*r);
  ASSERT_TRUE(bin);
  // The encoder writes the binary form whatever form the entries were read from.
  EXPECT_EQ(bin->substr(0, 8), "bplist00");
  auto back = parse_tag_list(*bin);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *r);
}

// The library scan reads tags on worker threads.
TEST(TagList, ReadsFromSeveralThreadsAtOnce) {
  auto bin = encode_tag_list({"Red\n6", "Work"});
  ASSERT_TRUE(bin);
  const std::string xml = "<plist version=\"1.0\"><array><string>Home &amp; Away</string></array></plist>";
  // The threads only count mistakes, and the one check is made after they are joined. Joining also
  // keeps the captured locals alive for as long as a thread uses them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto a = parse_tag_list(*bin);
        auto b = parse_tag_list(xml);
        if (!a || *a != Entries{"Red\n6", "Work"} || !b || *b != Entries{"Home & Away"}) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TagList, RejectsOtherShapes) {
  // The top must be an array and its elements strings: a single integer refuses the whole list,
  // even next to a good "Red". The last case is a binary list cut off before its offset table and
  // trailer.
  const char* bad[] = {
      "",
      "not a plist",
      "<plist version=\"1.0\"><string>Red</string></plist>",
      "<plist version=\"1.0\"><array><string>Red</string><integer>6</integer></array></plist>",
      "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>",
      "bplist00\xA1\x01",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_tag_list(b)) << b;
}

TEST(TagColorsRule, NamesDecideAndTableOrderRules) {
  struct Case {
    Entries entries;
    Colors colors;
  };
  // The name before the line break decides, in its exact case, and the number after it is ignored:
  // "Red\n3" is 6, while "red\n6" is no colour at all. The order of the result is that of the
  // colour table, neither the entries' nor numeric, so Purple, Orange, Yellow, Green come out as
  // 7, 5, 2, 3.
  const Case cases[] = {
      {{}, {}},
      {{"Gray\n1", "Red\n6"}, {6, 1}},
      {{"Red"}, {6}},                    // no number
      {{"Red\n3"}, {6}},                 // another number: the name decides
      {{"red\n6", "RED"}, {}},           // letter case counts
      {{"Redder\n6", "Work"}, {}},
      {{"Blue\n4", "Blue\n4"}, {4}},
      {{"Purple\n3", "Orange\n7", "Yellow\n5", "Green\n2"}, {7, 5, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(colors_of_entries(c.entries), c.colors) << testing::PrintToString(c.entries);
}

TEST(TagColorsRule, RebuildKeepsOtherTagsFirstAndNormalisesColours) {
  struct Case {
    Entries entries;
    Colors colors;
    Entries expected;
  };
  // Tags that aren't colours keep their order and come first; the wanted colours follow in table
  // order as name and number. So "Red\n3" is dropped and comes back as "Red\n6", while "red\n6"
  // counts as someone's own tag and stays beside it. Numbers outside the table are ignored, and
  // {1, 1, 6, 1} gives Red and Gray once each.
  const Case cases[] = {
      {{"Work", "Red\n6"}, {6, 4}, {"Work", "Red\n6", "Blue\n4"}},
      {{"Work", "Red\n6"}, {}, {"Work"}},
      {{"Red"}, {}, {}},
      {{"Red\n3", "Work"}, {6}, {"Work", "Red\n6"}},
      {{"red\n6"}, {6}, {"red\n6", "Red\n6"}},
      {{}, {9, 0, 255}, {}},
      {{}, {1, 1, 6, 1}, {"Red\n6", "Gray\n1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rebuild_tag_entries(c.entries, c.colors), c.expected) << testing::PrintToString(c.entries);
}

TEST_F(TagFiles, SetTagColorsRoundTripOnARealFile) {
  fs::path p = file("A.cbz");
  EXPECT_TRUE(tag_entries(p).empty());
  store(p, {"Work", "Red\n6"});
  EXPECT_EQ(tag_colors(p), Colors{6});

  // The colours given are the complete new set, not an addition: red is repeated here to keep it.
  ASSERT_TRUE(set_tag_colors(p, {6, 4}));
  auto bytes = raw(p);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 8), "bplist00");
  EXPECT_EQ(tag_entries(p), (Entries{"Work", "Red\n6", "Blue\n4"}));

  ASSERT_TRUE(set_tag_colors(p, {}));
  EXPECT_EQ(tag_entries(p), Entries{"Work"});

  // With no other tag to keep, clearing the colours leaves an empty list. That removes the
  // attribute instead of storing a list without entries.
  store(p, {"Red\n6"});
  ASSERT_TRUE(set_tag_colors(p, {}));
  EXPECT_FALSE(raw(p)) << "the attribute should be gone";
  // Removing from a file that never had tags is no error.
  ASSERT_TRUE(set_tag_colors(p, {}));
}

TEST_F(TagFiles, XmlWrittenByAnotherProgramIsReadAndRewrittenAsBinary) {
  fs::path p = file("B.cbz");
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
      "<string>Green</string><string>Home</string></array></plist>";
  ASSERT_TRUE(platform::write_tag_attribute(p, xml));
  EXPECT_EQ(tag_colors(p), Colors{2});
  // Rewriting also reorders: "Home" moves ahead of the colours, and the bare "Green" gains its
  // number.
  ASSERT_TRUE(set_tag_colors(p, {2, 3}));
  auto bytes = raw(p);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 8), "bplist00");
  EXPECT_EQ(tag_entries(p), (Entries{"Home", "Green\n2", "Purple\n3"}));
}

TEST_F(TagFiles, UnreadableAttributeCountsAsNoTagsAndIsReplaced) {
  fs::path p = file("C.cbz");
  ASSERT_TRUE(platform::write_tag_attribute(p, "garbage"));
  EXPECT_TRUE(tag_entries(p).empty());
  // The list counts as empty when it can't be parsed, so the new one is built from nothing and the
  // old bytes are lost.
  ASSERT_TRUE(set_tag_colors(p, {1}));
  EXPECT_EQ(tag_entries(p), Entries{"Gray\n1"});
}

TEST_F(TagFiles, ManyBooksWithFewListsEachGetTheirOwnColours) {
  // A scan reads the same few lists on many books, more distinct ones than it keeps parsed.
  std::vector<std::pair<fs::path, Colors>> books;
  // Three rounds of 49 pairs make 147 books but only 28 different lists: seven of one colour and
  // 21 of two, since {c, d} and {d, c} are written in the same table order.
  for (int round = 0; round < 3; ++round)
    for (uint8_t c = 1; c <= 7; ++c)
      for (uint8_t d = 1; d <= 7; ++d) {
        fs::path p = file("B" + std::to_string(round) + "-" + std::to_string(c) + std::to_string(d) + ".cbz");
        ASSERT_TRUE(set_tag_colors(p, {c, d}));
        // The expected colours are worked out from the entries, then compared with tag_colors once
        // all the books are written, so a mix-up between lists would show.
        books.emplace_back(p, colors_of_entries(tag_entries(p)));
        EXPECT_EQ(books.back().second.size(), c == d ? 1u : 2u);
      }
  for (const auto& [p, colors] : books) EXPECT_EQ(tag_colors(p), colors) << p;
  fs::path bad = file("garbage.cbz");
  ASSERT_TRUE(platform::write_tag_attribute(bad, "garbage"));
  // Read twice, because a repeated unreadable list must give no colours the second time as well.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(tag_colors(bad).empty());
  // A list changed on disk is read as it now is.
  ASSERT_TRUE(set_tag_colors(books[0].first, {5}));
  EXPECT_EQ(tag_colors(books[0].first), Colors{5});
  EXPECT_EQ(tag_colors(books[1].first), books[1].second);
}

TEST_F(TagFiles, FailuresNameThePath) {
  fs::path missing = dir_ / "missing.cbz";
  auto s = set_tag_colors(missing, {6});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Couldn't tag " + missing.string() + ": " + os_error_text(ENOENT));

  // The length keeps the zero byte in the path. A system call would stop at it and work on a file
  // named "A", so the path is refused, and this message doesn't repeat it.
  fs::path nul(std::string("A\0.cbz", 6));
  EXPECT_TRUE(tag_entries(nul).empty());
  auto bad = set_tag_colors(nul, {6});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Bad path");
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

// Adds the layout of a workspace, in which the key decides the folder: "A.cbz" lies in library,
// while "translated/Red.cbz" lies in translated, directly under the workspace.
class TagBooks : public TagFiles {
 protected:
  // A book of the workspace `dir_` by key, created with the given tags.
  fs::path book(const std::string& key, const Entries& entries = {}) {
    fs::path p = dir_ / (key.starts_with("translated/") ? "" : "library") / key;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "book";
    if (!entries.empty()) store(p, entries);
    return p;
  }
  std::string ws() const { return dir_.string(); }
};

TEST_F(TagBooks, SetTagTurnsOneColourOnOrOffByKey) {
  fs::path a = book("A.cbz", {"Work", "Red\n6"});
  fs::path t = book("translated/A [EN (AI)].cbz", {"red\n6"});
  // One call covers several books, and each keeps its own other tags. The lower-case "red\n6" of
  // the second is not the colour red, so it stays as it is.
  ASSERT_TRUE(set_tag(ws(), {"A.cbz", "translated/A [EN (AI)].cbz"}, 4, true));
  EXPECT_EQ(tag_entries(a), (Entries{"Work", "Red\n6", "Blue\n4"}));
  EXPECT_EQ(tag_entries(t), (Entries{"red\n6", "Blue\n4"}));

  ASSERT_TRUE(set_tag(ws(), {"A.cbz"}, 6, false));
  EXPECT_EQ(tag_entries(a), (Entries{"Work", "Blue\n4"}));

  // A number outside the table changes no colour, yet the list is rewritten in normal form.
  store(a, {"Blue", "Work"});
  ASSERT_TRUE(set_tag(ws(), {"A.cbz"}, 9, true));
  EXPECT_EQ(tag_entries(a), (Entries{"Work", "Blue\n4"}));
  // No keys means nothing to do, which is a success.
  EXPECT_TRUE(set_tag(ws(), {}, 6, true));
}

TEST_F(TagBooks, SetTagStopsAtTheFirstFailure) {
  // There is no 2.cbz, so the middle key fails. Keys are handled in the order given and nothing is
  // undone: the first book keeps its green, the third is never reached.
  fs::path first = book("1.cbz");
  fs::path third = book("3.cbz");
  auto s = set_tag(ws(), {"1.cbz", "2.cbz", "3.cbz"}, 2, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Couldn't tag " + (dir_ / "library/2.cbz").string() + ": " + os_error_text(ENOENT));
  EXPECT_EQ(tag_colors(first), Colors{2});
  EXPECT_TRUE(tag_colors(third).empty());
}

TEST_F(TagBooks, UnsafeKeysNeverReachAFile) {
  // A tagged file just outside `library`, where "../x.cbz" would lead.
  fs::path outside = book("x.cbz");
  // book() can only create files inside the two folders, so the file is made in library and then
  // moved up.
  fs::rename(outside, dir_ / "x.cbz");
  outside = dir_ / "x.cbz";
  book("A.cbz", {"Green\n2"});
  // These are strings and not C literals so that the last key keeps its zero byte. One key climbs
  // out of translated to a book that does exist, which shows that the form of the key is refused
  // and not just a missing file. Copying is tried with the bad key on either side.
  const std::string bad[] = {"", "../x.cbz", "translated/../library/A.cbz", "translated/", "a/b.cbz",
                             "Translated/A.cbz", "..", (dir_ / "x.cbz").string(), std::string("A.cbz\0x", 7)};
  for (const auto& key : bad) {
    EXPECT_FALSE(set_tag(ws(), {key}, 6, true)) << key;
    EXPECT_FALSE(copy_tags(ws(), "A.cbz", key)) << key;
    EXPECT_FALSE(copy_tags(ws(), key, "A.cbz")) << key;
  }
  EXPECT_TRUE(tag_entries(outside).empty());
}

// A book that is a symbolic link leads to a file outside the library: that file's attribute
// is neither read nor written, whichever way the colour goes.
TEST_F(TagBooks, LinkedBooksNeverReachTheFileTheyPointTo) {
  fs::path outside = dir_ / "outside.cbz";
  std::ofstream(outside) << "someone else's file";
  store(outside, {"Theirs", "Red\n6"});
  fs::create_directories(dir_ / "library");
  fs::create_symlink(outside, dir_ / "library" / "Link.cbz");
  book("Blue.cbz", {"Blue\n4"});
  const std::string refused = "Couldn't tag " + (dir_ / "library/Link.cbz").string() +
                              ": it's a link to a file elsewhere, and a link can't carry tags";
  // The file behind the link is tagged red, so an empty answer shows that the link wasn't
  // followed.
  EXPECT_TRUE(tag_colors(dir_ / "library" / "Link.cbz").empty());
  // Only turning the colour on has its result checked. For turning it off, what counts is the
  // comparison at the end, which finds the red entry still there.
  for (bool on : {true, false}) {
    auto s = set_tag(ws(), {"Link.cbz"}, 6, on);
    if (on) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), refused);
    }
  }
  auto copied = copy_tags(ws(), "Blue.cbz", "Link.cbz");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), refused);
  // Compares the stored bytes, so even a rewrite to an equivalent list in another form would be
  // noticed.
  EXPECT_EQ(raw(outside), encode_tag_list({"Theirs", "Red\n6"}).value());
}

TEST_F(TagBooks, CopyTagsReplacesColoursOnly) {
  fs::path plain = book("Plain.cbz");
  fs::path blue = book("Blue.cbz", {"Mine", "Blue\n4"});
  fs::path red = book("translated/Red.cbz", {"Theirs", "Red\n6"});
  // A source without colours changes nothing: the target's red stays and is not cleared.
  ASSERT_TRUE(copy_tags(ws(), "Plain.cbz", "translated/Red.cbz"));
  EXPECT_EQ(tag_entries(red), (Entries{"Theirs", "Red\n6"}));
  // Red gives way to blue, but "Mine" isn't carried over and "Theirs" isn't lost.
  ASSERT_TRUE(copy_tags(ws(), "Blue.cbz", "translated/Red.cbz"));
  EXPECT_EQ(tag_entries(red), (Entries{"Theirs", "Blue\n4"}));
  EXPECT_TRUE(tag_entries(plain).empty());
}

}  // namespace
}  // namespace kobarin
