/*
 * Checks how summaries of books travel as JSON: one summary to and from a JSON tree, an index of
 * rows that each pair a key with a summary, and stored entries that keep their texts in JSON form.
 * Answers are compared with literals or with a second route to the same result, such as the JSON
 * library's own output or a plain walk over the parsed tree. A refused input gives an empty
 * result, and one bad row refuses the whole index. The tests share no state, and the paths in them
 * are only text; no file is opened.
 */
#include <gtest/gtest.h>

#include "library/summaries.h"

namespace kobarin {
namespace {

// Fills each field, so a reader or writer that drops one is caught, and gives characters two names
// so that order within a list shows. The literals in the first two tests spell out these same
// values; change them together.
Summary full_summary() {
  Summary s;
  s.pages = 40;
  s.iso = "ja";
  s.meta.parodies = {"P"};
  s.meta.characters = {"C1", "C2"};
  s.meta.groups = {"G"};
  s.meta.writers = {"W"};
  s.meta.gallery = "123";
  return s;
}

TEST(SummaryJson, WritesDeclaredOrderAndOmitsEmptyLists) {
  // This compares text, so member order counts: pages, iso, meta, and inside meta the four lists
  // before gallery.
  EXPECT_EQ(to_compact_json(summary_json(full_summary())),
            R"({"pages":40,"iso":"ja","meta":{"parodies":["P"],"characters":["C1","C2"],"groups":["G"],)"
            R"("writers":["W"],"gallery":"123"}})");
  // Only empty lists are left out. A missing iso is still written as null and an empty gallery as
  // an empty string, because the reader insists on a gallery once meta is there.
  EXPECT_EQ(to_compact_json(summary_json(Summary{})), R"({"pages":0,"iso":null,"meta":{"gallery":""}})");
}

TEST(SummaryJson, RoundTripsAndAcceptsTheArrayForm) {
  for (const Summary& s : {full_summary(), Summary{}}) {
    auto back = summary_from_json(summary_json(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // The array form goes by position (pages, iso, meta) and may stop early, so [3] means 3 pages,
  // no iso and an empty meta. The object form needs only pages, takes its members in any order and
  // skips unknown ones such as "extra".
  const std::pair<const char*, Summary> accepted[] = {
      {R"([40,"ja",{"parodies":["P"],"characters":["C1","C2"],"groups":["G"],"writers":["W"],"gallery":"123"}])",
       full_summary()},
      {R"([3])", Summary{3, std::nullopt, {}}},
      {R"([3,null])", Summary{3, std::nullopt, {}}},
      {R"({"pages":3})", Summary{3, std::nullopt, {}}},
      {R"({"pages":3,"iso":"en","extra":1})", Summary{3, "en", {}}},
      {R"({"meta":{"gallery":"g"},"pages":3})", Summary{3, std::nullopt, {{}, {}, {}, {}, "g"}}},
  };
  for (const auto& [text, want] : accepted) {
    // value() requires the text to be valid JSON, so a refusal in these loops comes from
    // summary_from_json and not from the parser.
    auto back = summary_from_json(parse_json_strict(text).value());
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, want) << text;
  }
  // Pages must be there as a whole number that isn't negative, and iso must be a string or null.
  // Meta may be left out altogether, but once present it needs a string gallery, and its lists
  // must be arrays. The array form is refused with no elements or with four.
  for (const char* bad : {R"({"iso":"en"})", R"({"pages":-1})", R"({"pages":1.5})", R"({"pages":"1"})",
                          R"({"pages":1,"iso":3})", R"({"pages":1,"meta":{}})", R"({"pages":1,"meta":{"gallery":1}})",
                          R"({"pages":1,"meta":{"gallery":"","writers":"W"}})", R"([])", R"([1,null,{"gallery":""},4])",
                          R"(null)", R"(3)"}) {
    EXPECT_FALSE(summary_from_json(parse_json_strict(bad).value())) << bad;
  }
}

TEST(SummaryIndex, RoundTripsRows) {
  SummaryMap map;
  map[{"/w/library/A.cbz", 10, 1700000000}] = full_summary();
  map[{"/w/translated/ü.cbz", 0, 0}] = Summary{};
  auto text = summary_index_text(map);
  ASSERT_TRUE(text);
  // These two checks hold only while no path or text in the rows has a space or line break of its
  // own.
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto back = parse_summary_index(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, map);

  // Byte for byte what the JSON library writes for the same rows.
  for (const std::string& odd : {std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é 漫画"), std::string()}) {
    // The odd text goes into the path, iso, a writer and the gallery, so each kind of string
    // position is escaped. In the round with the empty string, iso is set but empty, which must be
    // written as "" and not as null.
    Summary s = full_summary();
    s.iso = odd;
    s.meta.writers = {odd, "x"};
    s.meta.gallery = odd;
    SummaryMap one;
    one[{"/w/" + odd, 1, 2}] = s;
    Json rows = Json::array({Json::array({"/w/" + odd, 1, 2, summary_json(s)})});
    EXPECT_EQ(summary_index_text(one).value(), to_compact_json(rows));
  }
  // No rows still makes a JSON array, which the reader takes as an empty index; an empty text
  // would be refused.
  EXPECT_EQ(summary_index_text(SummaryMap{}).value(), "[]");

  // A path that isn't UTF-8 can't be put in JSON, so the whole index fails instead of losing that
  // one row unnoticed.
  SummaryMap bad_path;
  bad_path[{"/w/\xff.cbz", 1, 1}] = Summary{};
  EXPECT_FALSE(summary_index_text(bad_path));
}

TEST(SummaryIndex, LaterRowOfTheSameKeyWins) {
  // The key is the path with both numbers. Rows one and two share a key, so 5 pages replace 1; row
  // three differs in its last number and stays apart, which leaves two entries from three rows.
  // The third row also shows the array form inside an index.
  auto map = parse_summary_index(R"( [["/a.cbz",1,2,{"pages":1}],["/a.cbz",1,2,{"pages":5}],["/a.cbz",1,3,[7]]] )");
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at({"/a.cbz", 1, 2}).pages, 5u);
  EXPECT_EQ(map->at({"/a.cbz", 1, 3}).pages, 7u);
}

TEST(SummaryIndex, AnythingMalformedCountsAsEmpty) {
  // Good rows don't rescue a bad one: the case with "/b.cbz" starts with a valid row and still
  // gives no map. A member named twice is refused too, where a lenient parser would quietly pick
  // one.
  for (const char* bad : {
           "", "null", "{}", "[", "[] x", R"([["/a.cbz",1,2]])", R"([["/a.cbz",1,2,{"pages":1},5]])",
           R"([["/a.cbz",-1,2,{"pages":1}]])", R"([[1,1,2,{"pages":1}]])", R"([["/a.cbz",1,2,{}]])",
           R"([["/a.cbz",1,2,{"pages":1}],["/b.cbz",1,2,{"pages":1,"meta":{}}]])",
           R"([["/a.cbz",1,2,{"pages":1,"pages":2}]])", "\xff"}) {
    EXPECT_FALSE(parse_summary_index(bad)) << bad;
  }
  // A file with no rows is a success with an empty map, so a caller can tell it from a file that
  // couldn't be read.
  auto empty = parse_summary_index(" [] \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}


// The cache keeps each entry's texts as JSON: whether an entry borrows them from the file or
// holds them decoded, they are the writer's own bytes for what the row says.
TEST(StoredSummary, TextsAreTheWritersWhateverTheFileWrote) {
  // Each pair holds a summary as it stands in the file and the value it must decode to.
  const std::pair<std::string, Summary> rows[] = {
      {R"({"pages":3,"iso":"ja","meta":{"parodies":["P"],"characters":["C1","C2"],"groups":["G"],"writers":["W"],"gallery":"123"}})",
       Summary{3, "ja", {{"P"}, {"C1", "C2"}, {"G"}, {"W"}, "123"}}},
      {R"({"pages":0,"iso":null,"meta":{"gallery":""}})", Summary{}},
      // Escapes as the writer writes them stay as written.
      {R"({"pages":1,"iso":null,"meta":{"writers":["q\"b\\s\n\u0001 漫画"],"gallery":"\t"}})",
       Summary{1, std::nullopt, {{}, {}, {}, {"q\"b\\s\n\x01 漫画"}, "\t"}}},
      // Escapes the writer never makes are decoded.
      {R"({"pages":1,"iso":"\u006aa","meta":{"groups":["a\/b","\u00e9"],"gallery":"\u0031"}})",
       Summary{1, "ja", {{}, {}, {"a/b", "é"}, {}, "1"}}},
      {R"({"pages":1,"iso":null,"meta":{"gallery":"\u0008"}})", Summary{1, std::nullopt, {{}, {}, {}, {}, "\b"}}},
  };
  for (const std::string path : {std::string("/w/A.cbz"), std::string(R"(/w/\"q\".cbz)"), std::string(R"(/w/\u00e9.cbz)")}) {
    for (const auto& [summary_text, want] : rows) {
      const std::string file = "[[\"" + path + "\",5,6," + summary_text + "]]";
      auto stored = parse_stored_summary_index(file);
      ASSERT_TRUE(stored) << file;
      ASSERT_EQ(stored->size(), 1u);
      const auto& [key, entry] = *stored->begin();
      // The JSON library decodes the path on its own, as the reference for what the reader made of
      // it.
      const std::string decoded_path = Json::parse("\"" + path + "\"").get<std::string>();
      EXPECT_EQ(key.path, decoded_path);
      EXPECT_EQ(entry->path(), decoded_path);
      EXPECT_EQ(key.path.data(), entry->path().data());  // the key borrows its entry's path
      EXPECT_EQ(entry->summary(), want) << file;
      std::string members;
      // append_book_meta gives the writer's spelling, without braces around it. A file that says
      // "a\/b" must therefore be held as "a/b", while the \n that the writer itself uses stays an
      // escape.
      append_book_meta(members, want.meta);
      EXPECT_EQ(entry->meta_members(), members) << file;
      EXPECT_TRUE(entry->utf8());
      // Written again, the row is the writer's; read again, it is the same.
      SummaryMap one;
      one[{decoded_path, 5, 6}] = want;
      EXPECT_EQ(summary_index_text(*stored).value(), summary_index_text(one).value()) << file;
    }
  }
}

TEST(StoredSummary, ComputedEntriesAndReplacedKeys) {
  // A computed summary keeps its own copy of the texts.
  Summary bad = full_summary();
  bad.meta.writers = {"bad \xff"};
  // The flag is what utf8() should answer; a single bad byte in one writer's name makes it false
  // for the whole entry.
  const std::pair<Summary, bool> computed[] = {{full_summary(), true}, {Summary{}, true}, {bad, false}};
  for (const auto& [s, utf8] : computed) {
    std::string path = "/w/B.cbz";
    StoredSummary entry(path, s);
    // Changing the caller's string after construction shows whether the entry took a copy of the
    // path.
    path = "changed";
    EXPECT_EQ(entry.path(), "/w/B.cbz");
    EXPECT_EQ(entry.pages(), s.pages);
    EXPECT_EQ(entry.iso(), s.iso ? std::optional<std::string_view>(*s.iso) : std::nullopt);
    EXPECT_EQ(entry.utf8(), utf8);
    // The texts are compared as a summary only when they are valid UTF-8; for the bad one, the
    // members are checked after the loop instead.
    if (utf8) {
      EXPECT_EQ(entry.summary(), s);
    }
  }
  // Not UTF-8: the members carry what the tree's writer writes, and the index is not written.
  StoredSummary replaced("/w/B.cbz", bad);
  EXPECT_EQ("{" + std::string(replaced.meta_members()) + "}", to_compact_json(book_meta_json(bad.meta)));
  StoredSummaryMap with_bad;
  // store_summary is given only the two numbers of the key; the path comes from the entry. This
  // index fails because of a text, the next one because of its path.
  store_summary(with_bad, 1, 2, std::make_shared<const StoredSummary>("/w/B.cbz", bad));
  EXPECT_FALSE(summary_index_text(with_bad));
  StoredSummaryMap bad_path;
  store_summary(bad_path, 1, 2, std::make_shared<const StoredSummary>("/w/\xff.cbz", Summary{}));
  EXPECT_FALSE(summary_index_text(bad_path));

  // A key stored again names the new entry, and borrows the new entry's path: the old one
  // may be gone.
  StoredSummaryMap map;
  store_summary(map, 1, 2, std::make_shared<const StoredSummary>("/w/C.cbz", Summary{1, std::nullopt, {}}));
  store_summary(map, 1, 3, std::make_shared<const StoredSummary>("/w/C.cbz", Summary{2, std::nullopt, {}}));
  auto newer = std::make_shared<const StoredSummary>("/w/C.cbz", Summary{5, std::nullopt, {}});
  // Same path and numbers as the first call, so this replaces that entry; the one stored under 1
  // and 3 must stay as it was.
  store_summary(map, 1, 2, newer);
  ASSERT_EQ(map.size(), 2u);
  auto it = map.find(SummaryKeyView{"/w/C.cbz", 1, 2});
  ASSERT_NE(it, map.end());
  EXPECT_EQ(it->second, newer);
  // Both entries have the same path text, so comparing the strings would prove nothing. Only the
  // address tells whose path the key points into.
  EXPECT_EQ(it->first.path.data(), newer->path().data());
  EXPECT_EQ(map.find(SummaryKeyView{"/w/C.cbz", 1, 3})->second->pages(), 2u);
}

TEST(BookMetaMembers, ReadsWhatTheWriterWritesOnly) {
  std::string members;
  append_book_meta(members, full_summary().meta);
  // Comparing the result itself with a value also fails when there is no result.
  EXPECT_EQ(book_meta_from_members(members), full_summary().meta);
  EXPECT_EQ(book_meta_from_members(R"("gallery":"")"), BookMeta{});
  // Unlike the record readers, this one takes nothing but the writer's form: no braces, no
  // trailing comma, no empty list, and gallery last.
  for (const char* bad : {"", R"("gallery":"",)", R"("writers":[],"gallery":"")", R"("gallery":"","writers":["w"])",
                          R"({"gallery":""})", R"("gallery":1)"})
    EXPECT_FALSE(book_meta_from_members(bad)) << bad;
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

// The index reader works on the parser's events; it must agree with the record readers
// on every file, good or bad.
TEST(SummaryIndex, AgreesWithTheRecordReaders) {
  // The nested unknown members matter most for a reader of events: it must skip the strings and
  // numbers inside "x" without taking them for fields of the summary. Other cases put a wrong type
  // where a field belongs or repeat a member.
  const char* summaries[] = {
      R"({"pages":1})", R"({"pages":1,"iso":null})", R"({"iso":"x","pages":2,"meta":{"gallery":"g"}})",
      R"({"pages":1,"x":{"a":[1,{"b":null}],"c":"d"},"y":[[]],"z":null,"w":true,"v":-1.5})",
      R"({"pages":1,"meta":{"gallery":"","zz":{"k":[1,2]},"writers":["a","b"],"parodies":[]}})",
      R"([4])", R"([4,null])", R"([4,"ja",{"gallery":"7","groups":["g"]}])",
      R"({"pages":1,"meta":{"gallery":"","writers":[1]}})", R"({"pages":1,"meta":{"gallery":"","writers":["a",["b"]]}})",
      R"({"pages":1,"meta":{"gallery":"","writers":null}})", R"({"pages":1,"meta":null})", R"({"pages":1,"iso":[]})",
      R"({"pages":null})", R"({"pages":true})", R"({"pages":1,"meta":{"gallery":["x"]}})", R"([4,null,{"gallery":""},1])",
      R"([4,{"gallery":""}])", R"(["4"])", R"([])", R"({})", R"("s")", R"(7)", R"({"pages":1,"meta":{"gallery":"","gallery":""}})",
      R"({"pages":1,"meta":{"characters":["c"],"gallery":"g"},"pages":2})",
  };
  for (const char* text : summaries) {
    // Stays empty both when the strict parser refuses the text and when the record reader refuses
    // the value; the index reader must refuse in either case.
    std::optional<Summary> want;
    if (auto parsed = parse_json_strict(text)) {
      if (auto one = summary_from_json(*parsed)) want = *one;
    }
    auto index = parse_summary_index(std::string(R"([["/p.cbz",1,2,)") + text + "]]");
    // This has to stop the test, since the comparison below reads both results and is only valid
    // when they agree on having one.
    ASSERT_EQ(index.has_value(), want.has_value()) << text;
    if (index) {
      EXPECT_EQ(index->at({"/p.cbz", 1, 2}), *want) << text;
    }
  }
  // Here the summary is fine and the frame around it is broken: a bracket short or too many, an
  // empty row, a fifth element, a row that isn't an array, an object in place of a number, or a
  // second array after the first.
  for (const char* bad : {"[[\"/p.cbz\",1,2,{\"pages\":1}]", "[[\"/p.cbz\",1,2,{\"pages\":1}]]]", "[[]]",
                          "[[\"/p.cbz\",1,2,{\"pages\":1},{\"pages\":1}]]", "[null]", "[[\"/p.cbz\",1,{},{\"pages\":1}]]",
                          "[[\"/p.cbz\",1,2,{\"pages\":1}]] []", "[\"x\"]"}) {
    EXPECT_FALSE(parse_summary_index(bad)) << bad;
  }
}


// The reference: the whole file through the JSON reader and the record readers.
std::optional<SummaryMap> index_by_records(const std::string& text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  SummaryMap map;
  for (const auto& row : *parsed) {
    // The types are checked before the get calls below, which would convert or throw. A size of -1
    // or 1.0 is not held as an unsigned integer, so it ends here.
    if (!row.is_array() || row.size() != 4 || !row[0].is_string() || !row[1].is_number_unsigned() ||
        !row[2].is_number_unsigned())
      return std::nullopt;
    auto summary = summary_from_json(row[3]);
    if (!summary) return std::nullopt;
    // A plain insert would keep the first row of a repeated key; the later one has to win.
    map.insert_or_assign(SummaryKey{row[0].get<std::string>(), row[1].get<uint64_t>(), row[2].get<uint64_t>()},
                         *summary);
  }
  return map;
}

// Files in the writer's own compact form, and small departures from it: whichever reader
// takes a file, the answer is the JSON reader's.
TEST(SummaryIndex, CompactFilesAgreeWithTheJsonReader) {
  // The closing marks end meta, the summary and the row, in that order.
  const std::string meta = R"("meta":{"gallery":"7"}}])";
  auto row = [&](const std::string& path, const std::string& size = "1", const std::string& iso = "null",
                 const std::string& rest = "") {
    // Path and iso come with their quotes already on. With the defaults, "/a.cbz" gives
    // ["/a.cbz",1,2,{"pages":3,"iso":null,"meta":{"gallery":"7"}}]. A given rest replaces all from
    // meta on, so it must close the row itself, or break it on purpose.
    return "[" + path + "," + size + ",2,{\"pages\":3,\"iso\":" + iso + "," + (rest.empty() ? meta : rest);
  };
  // No case says whether it is good; index_by_records decides. Some departures are still valid
  // JSON, such as a leading space or a gallery before the writers, so leaving the compact form
  // must not by itself mean refusal. The two long sizes are the largest 64-bit unsigned value and
  // one more, which no longer fits.
  const std::string cases[] = {
      "[]",
      "[" + row(R"("/a.cbz")") + "]",
      "[" + row(R"("/a.cbz")") + "," + row(R"("/b.cbz")", "0", R"("ja")") + "]",
      "[" + row(R"("/a.cbz")") + "," + row(R"("/a.cbz")", "1", R"("ko")") + "]",  // the later row wins
      "[" + row(R"("/q\"b\\s\/\b\f\n\r\t\u0001\u001f é 漫画")") + "]",
      "[" + row(R"("/\u00e9")") + "]",            // an escape the writer never makes
      "[" + row(R"("/\ud83d\ude00")") + "]",      // a pair of surrogates
      "[" + row(R"("/\ud83d")") + "]",            // half of one
      "[" + row("\"/a\x01\"") + "]",              // a raw control character
      "[" + row("\"/\xff\"") + "]",               // not UTF-8
      "[" + row(R"("/a\x")") + "]",
      "[" + row(R"("/a")", "01") + "]",
      "[" + row(R"("/a")", "-1") + "]",
      "[" + row(R"("/a")", "1.0") + "]",
      "[" + row(R"("/a")", "1e3") + "]",
      "[" + row(R"("/a")", "18446744073709551615") + "]",
      "[" + row(R"("/a")", "18446744073709551616") + "]",
      "[" + row(R"("/a")", "1", "null",
                R"("meta":{"parodies":["p"],"characters":["c","d"],"groups":["g"],"writers":["w"],"gallery":""}}])") + "]",
      "[" + row(R"("/a")", "1", "null", R"("meta":{"writers":[],"gallery":""}}])") + "]",
      "[" + row(R"("/a")", "1", "null", R"("meta":{"gallery":"","writers":["w"]}}])") + "]",
      "[" + row(R"("/a")", "1", "null", R"("meta":{"gallery":""}}]])"),
      "[" + row(R"("/a")", "1", "null", R"("meta":{"gallery":""}},1])") + "]",
      "[" + row(R"("/a")") + "] ",
      " [" + row(R"("/a")") + "]",
      "[" + row(R"("/a")") + ",]",
      "[" + row(R"("/a")") + "]x",
      "[" + row(R"("/a")"),
  };
  for (const auto& text : cases) {
    auto want = index_by_records(text);
    auto got = parse_summary_index(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
}

}  // namespace
}  // namespace kobarin
