/*
 * Checks the parts of the shell that work without a window: which addresses may be opened, which
 * pages count as the application's own, the updater's settings, the packed interface files and the
 * queue that carries events to the page. Most tests feed a table of inputs to one function. The
 * queue tests follow a cycle instead: a push tells whether the taker must be woken, and the taker
 * calls again for as long as it is told there is more.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/assets.h"
#include "shell/config.h"
#include "shell/event_queue.h"

namespace kobarin::shell {
namespace {

// The match is strict: schemes are lower case, nothing may stand before them, and spaces and
// control characters are refused wherever they appear in these addresses, while bytes above ASCII,
// as in the UTF-8 "é", pass.
TEST(Opener, FollowsTheAddressRule) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"mailto:someone@example.com", true},
      {"tel:123456", true},
      {"https://", false},
      {"https://x", false},  // a word character and at least one more character
      {"https://xy", true},
      {"https:///etc", false},
      {"mailto:", false},
      {"mailto:@x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"kobarin://app/index.html", false},
      {"https://example.com\n--evil", false},
      {"http://a b", false},
      {"https://a.b/x\ty", false},
      {"https://a.b/\x7f", false},
      {"https://a.b/caf\xc3\xa9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
  // Long addresses are judged without recursion (one deep enough crashed the whole window).
  const std::string at_limit = "https://a" + std::string(kMaxOpenUrl - 9, 'b');
  EXPECT_TRUE(opener_allows(at_limit));
  EXPECT_FALSE(opener_allows(at_limit + "b"));
  EXPECT_FALSE(opener_allows("https://a" + std::string(1 << 20, 'b')));
}

// The slash after "app" is part of the test. Without it "app.evil" would pass as a longer host
// name, and "app@evil" as well, where "app" is only user information and the host is "evil".
TEST(AppUri, OnlyTheApplicationsOwnPages) {
  EXPECT_TRUE(is_app_uri("kobarin://app/index.html"));
  EXPECT_TRUE(is_app_uri("kobarin://app/"));
  for (const char* uri : {"kobarin://app", "kobarin://app.evil/x", "kobarin://app@evil/x", "kobarin://other/",
                          "KOBARIN://app/", "http://app/", "cbz://app/", "", "about:blank"})
    EXPECT_FALSE(is_app_uri(uri)) << uri;
}

TEST(Updater, BuiltInConfigurationIsUsable) {
  auto config = updater_config();
  // The length of the base64 text, not of the key inside it; a multiple of four, as padded base64
  // has to be.
  EXPECT_EQ(config.public_key.size(), 152u);
  EXPECT_TRUE(check_updater_config(config).ok());
  auto key = parse_update_public_key(config.public_key);
  ASSERT_TRUE(key.ok()) << key.error();
}

TEST(Updater, RefusesBadEndpointsAndKeys) {
  std::string_view key = updater_config().public_key;
  // One rule is broken at a time, with a good key beside it: the scheme, the file name, a missing
  // host, a placeholder in the path, a query after the name.
  for (const char* endpoint : {"http://updates.example/latest.json", "https://updates.example/other.json",
                               "https:///latest.json", "https://updates.example/{{target}}/latest.json",
                               "https://updates.example/latest.json?x=1"})
    EXPECT_FALSE(check_updater_config({endpoint, key}).ok()) << endpoint;
  // Cutting one whole group of four leaves text that still decodes as base64, but with its last
  // bytes gone.
  EXPECT_FALSE(check_updater_config({"https://u.example/latest.json", key.substr(0, 148)}).ok());
  // A key file whose comment is shorter (minisign drops the key id's leading zeros) is fine.
  const std::string short_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjAzMDQwNTA2MDcwOApSV1FCQWdNRUJRWUhDQWtLQ3d3TkRnOFFFUklURkJVV0Z4Z1pHaHNjSFI0ZklDRWlJeVFsSmljbwo=";
  EXPECT_TRUE(check_updater_config({"https://u.example/latest.json", short_key}).ok());
  // A two-line file whose key line is not an Ed25519 key.
  EXPECT_FALSE(parse_update_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=").ok());  // "untrusted comment: x\nRWQ=\n"
  EXPECT_FALSE(parse_update_public_key("not base64!").ok());
  EXPECT_FALSE(parse_update_public_key("aGVsbG8=").ok());  // "hello"
}

TEST(Assets, PackedInterfaceFiles) {
  std::set<std::string> keys;
  for (const auto& a : packed_assets()) keys.insert(a.key);
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/main.js", "/styles.css", "/icon.png"}));
  // Data that is already compressed, such as the PNG, can grow a little when packed, so the packed
  // size may pass the original, but by less than 64 bytes.
  for (const auto& a : packed_assets()) EXPECT_LT(a.packed_size, a.size + 64) << a.key;

  auto index = find_asset("/");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<title>Kobarin</title>"), std::string::npos);
  auto icon = find_asset("/icon.png");
  ASSERT_TRUE(icon.ok());
  EXPECT_EQ(icon->mime, "image/png");
  // A PNG file starts with the byte 0x89, so its readable letters begin at index 1.
  EXPECT_EQ(icon->body.substr(1, 3), "PNG");
  // Keys are matched as they stand: no leading slash is added, ".." is not resolved and a trailing
  // slash is not dropped.
  for (const char* missing : {"/nothing.js", "index.html", "/../index.html", "/index.html/"})
    EXPECT_FALSE(find_asset(missing).ok()) << missing;
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(mime_type_for("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("/styles.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("/x.bin"), "application/octet-stream");
  // An empty path has no extension and gets the same fallback type as an unknown one.
  EXPECT_EQ(mime_type_for(""), "application/octet-stream");
}

TEST(EventQueue, WakesOncePerIdleSpellAndKeepsOrder) {
  EventQueue q;
  // True means the queue was idle and the taker must be woken; the next two pushes return false
  // because that wake-up already covers them.
  EXPECT_TRUE(q.push("a", "1"));
  EXPECT_FALSE(q.push("b", "2"));
  EXPECT_FALSE(q.push("c", "null"));
  bool more = false;
  // Takes two of the three events, so `more` is set and the queue stays awake.
  auto first = q.take(2, more);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(more);
  EXPECT_EQ(first[0].name, "a");
  EXPECT_FALSE(q.push("d", "4"));  // still awake: the taker comes back for the rest
  auto rest = q.take(10, more);
  EXPECT_FALSE(more);
  ASSERT_EQ(rest.size(), 2u);
  // Payloads are JSON text put in unquoted: "4" comes out as a number and "null" as null. An empty
  // payload, as in the last push below, also becomes null.
  EXPECT_EQ(EventQueue::to_json_array(rest), R"([["c",null],["d",4]])");
  EXPECT_TRUE(q.push("e", ""));  // drained: the next push wakes again
  auto last = q.take(10, more);
  EXPECT_EQ(EventQueue::to_json_array(last), R"([["e",null]])");
}

TEST(EventQueue, AWaitingProgressEventIsReplacedByTheNextOfItsName) {
  EventQueue q;
  EXPECT_TRUE(q.push("library_progress", "[0,100]"));
  EXPECT_FALSE(q.push("library_progress", "[20,100]"));
  EXPECT_FALSE(q.push("library_progress", "[40,100]"));
  EXPECT_FALSE(q.push("setup_log", "\"a\""));
  EXPECT_FALSE(q.push("setup_log", "\"b\""));  // every line of a log counts
  EXPECT_FALSE(q.push("library_progress", "[60,100]"));  // never moved ahead of the log lines
  EXPECT_FALSE(q.push("organizer_progress", "{\"done\":1,\"total\":2}"));
  // Only the newest waiting event can be replaced. The organizer's event now stands last, so this
  // one is queued behind it and [60,100] stays.
  EXPECT_FALSE(q.push("library_progress", "[80,100]"));
  bool more = false;
  auto batch = q.take(10, more);
  EXPECT_EQ(EventQueue::to_json_array(batch),
            R"([["library_progress",[40,100]],["setup_log","a"],["setup_log","b"],["library_progress",[60,100]],)"
            R"(["organizer_progress",{"done":1,"total":2}],["library_progress",[80,100]]])");
  // One already taken is on its way; the next one is queued afresh.
  EXPECT_TRUE(q.push("library_progress", "[100,100]"));
  EXPECT_EQ(EventQueue::to_json_array(q.take(10, more)), R"([["library_progress",[100,100]]])");
  for (const char* name : {"library_progress", "organizer_progress", "cover_progress", "kobarin://update-progress"})
    EXPECT_TRUE(EventQueue::is_progress(name)) << name;
  for (const char* name : {"setup_log", "download_log", "translate_log", "translate_done", "kobarin://drag-drop", ""})
    EXPECT_FALSE(EventQueue::is_progress(name)) << name;
}

// An answer waits for the pushes counted before it; a replaced progress event carries the
// newer push's number, so waiting for it waits for the newest count.
TEST(EventQueue, PushesAreNumberedForTheAnswersThatFollowThem) {
  EventQueue q;
  EXPECT_EQ(q.mark(), 0u);
  q.push("kobarin://update-progress", "1");
  q.push("setup_log", "\"a\"");
  q.push("kobarin://update-progress", "2");
  q.push("kobarin://update-progress", "3");
  // Counts pushes, not waiting events: four were made, though one replaced another and only three
  // events wait.
  EXPECT_EQ(q.mark(), 4u);
  bool more = false;
  auto batch = q.take(10, more);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0].seq, 1u);
  EXPECT_EQ(batch[1].seq, 2u);
  EXPECT_EQ(batch[2].seq, 4u);  // "3" replaced "2": the answer after push 4 waits for it
  EXPECT_EQ(batch[2].payload_json, "3");
  // Taking events does not set the count back, so numbers keep rising across batches.
  EXPECT_EQ(q.mark(), 4u);
}

TEST(EventQueue, EachThreadsEventsStayInOrder) {
  EventQueue q;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&q, t] {
      // Each thread sends its own rising numbers under its own name, so order can be checked per
      // thread however the threads interleave.
      for (int i = 0; i < kEach; ++i) q.push("t" + std::to_string(t), std::to_string(i));
    });
  std::vector<int> next(kThreads, 0);
  int seen = 0;
  while (seen < kThreads * kEach) {
    bool more = false;
    // 333 does not divide the 20,000 events evenly, and events are taken while the threads still
    // push, so batches end at varied places.
    for (auto& e : q.take(333, more)) {
      // Reads the single digit after "t", which holds for up to ten threads.
      int t = e.name[1] - '0';
      ASSERT_EQ(std::stoi(e.payload_json), next[t]) << "thread " << t;
      ++next[t];
      ++seen;
    }
  }
  for (auto& th : threads) th.join();
  // Starts as true to show that taking from an empty queue sets it to false.
  bool more = true;
  EXPECT_TRUE(q.take(10, more).empty());
  EXPECT_FALSE(more);
}

}  // namespace
}  // namespace kobarin::shell
