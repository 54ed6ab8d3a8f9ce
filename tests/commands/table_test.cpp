/*
 * Tests the command table with small commands that the tests register themselves, covering
 * argument decoding, name lookup, the thread a mode runs on, the order of serial work and the
 * answer envelope. The Invoke tests then drive real commands through run_invoke. The registered
 * lambdas capture locals of the test by reference, so a test has to wait for its answers before
 * those locals go away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/command_table.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::run_invoke;
using test::TempHome;

struct Harness : test::TableHarness {
  // Keeps the optional, so a test can tell an unknown name (empty) from a command that failed (a
  // Result holding an error). That is why values are read as **r.
  std::optional<Result<Json>> call(const std::string& name, Json payload) {
    return table.call(name, std::move(payload));
  }
};

// A command shaped like start_download's first arguments, recording what it decoded.
struct Seen {
  std::vector<std::string> ids;
  uint32_t threads = 0;
  // Set only after decoding succeeded, so false shows that the command stopped at its failed()
  // check.
  bool ran = false;
};

TEST(CommandTable, DecodesInOrderAndStopsAtTheFirstBadArgument) {
  Harness h;
  Seen seen;
  h.table.add("start", Mode::Sync, [&](Call& c) -> Result<Json> {
    // get() returns a plain value even when decoding fails; the failure is kept in c.args and
    // asked for once, after the last get(). Values must not be used before that check. The first
    // failure wins: with threads "4" and color "bad", the error is about `threads`.
    auto ids = c.args.get<std::vector<std::string>>("ids");
    auto threads = c.args.get<uint32_t>("threads");
    auto color = c.args.get<uint8_t>("color");
    auto cut = c.args.get<double>("cut");
    // An optional argument may be absent or null, but a value of the wrong type is still an error.
    auto job = c.args.get<std::optional<uint64_t>>("job");
    auto items = c.args.get<std::vector<std::pair<std::string, std::string>>>("items");
    if (c.args.failed()) return c.args.error();
    seen = {ids, threads, true};
    Json out = Json::object();
    out["color"] = color;
    out["cut"] = cut;
    out["job"] = job ? Json(*job) : Json(nullptr);
    out["items"] = items.size();
    return out;
  });
  // Leaves out the optional `job` and adds an unknown key, and neither is an error. 255 is the
  // largest u8, and `cut` goes in as 1 but comes out as 1.0 because it was decoded as a double.
  const Json good = Json::parse(R"({"ids":["1"],"threads":4,"color":255,"cut":1,"items":[["a","b"]],"unused":0})");
  auto r = h.call("start", good);
  ASSERT_TRUE(r && *r) << r->error();
  EXPECT_TRUE(seen.ran);
  EXPECT_EQ(to_compact_json(**r), R"({"color":255,"cut":1.0,"job":null,"items":1})");

  struct Case {
    const char* change;
    std::string error;
  } cases[] = {
      {R"({"threads":"4","color":"bad"})", "invalid args `threads` for command `start`: invalid type: string \"4\", expected u32"},
      {R"({"threads":-1})", "invalid args `threads` for command `start`: invalid value: integer `-1`, expected u32"},
      {R"({"threads":2.5})", "invalid args `threads` for command `start`: invalid type: floating point `2.5`, expected u32"},
      {R"({"color":300})", "invalid args `color` for command `start`: invalid value: integer `300`, expected u8"},
      {R"({"ids":null})", "invalid args `ids` for command `start`: invalid type: null, expected a sequence"},
      {R"({"ids":[1]})", "invalid args `ids` for command `start`: invalid type: integer `1`, expected a string"},
      {R"({"cut":"1"})", "invalid args `cut` for command `start`: invalid type: string \"1\", expected f64"},
      {R"({"job":"1"})", "invalid args `job` for command `start`: invalid type: string \"1\", expected u64"},
      {R"({"items":[["a"]]})", "invalid args `items` for command `start`: invalid length 1, expected a tuple of size 2"},
  };
  for (const auto& k : cases) {
    Json payload = good;
    // Replaces only the keys named in the change, so everything else in the payload stays valid.
    payload.update(Json::parse(k.change));
    // The earlier good call left `ran` true; without this reset the check below would fail.
    seen = {};
    auto bad = h.call("start", payload);
    ASSERT_TRUE(bad);
    ASSERT_FALSE(*bad) << k.change;
    EXPECT_EQ(bad->error(), k.error);
    EXPECT_FALSE(seen.ran);
  }

  // Merging a change can't remove a key, so the missing argument gets its own case.
  Json missing = good;
  missing.erase("threads");
  auto m = h.call("start", missing);
  ASSERT_FALSE(*m);
  EXPECT_EQ(m->error(), "command start missing required key threads");
  EXPECT_TRUE(*h.call("start", [&] { Json p = good; p["job"] = nullptr; return p; }()));
}

TEST(CommandTable, NamesAreExact) {
  Harness h;
  h.table.add("bootstrap", Mode::Sync, [](Call&) -> Result<Json> { return Json(nullptr); });
  EXPECT_TRUE(h.call("bootstrap", Json::object()));
  EXPECT_FALSE(h.call("Bootstrap", Json::object()));
  EXPECT_FALSE(h.call("bootstrap ", Json::object()));
}

// "work": twice its argument n, "boom" thrown for 0, and the thread it ran on.
void add_doubler(Harness& h, Mode mode, std::thread::id& ran_on) {
  // `ran_on` is held by reference and written without a lock; callers read it only after the
  // answer has arrived.
  h.table.add("work", mode, [&ran_on](Call& c) -> Result<Json> {
    ran_on = std::this_thread::get_id();
    auto n = c.args.get<uint64_t>("n");
    if (c.args.failed()) return c.args.error();
    if (n == 0) throw std::runtime_error("boom");
    return Json(n * 2);
  });
}

TEST(CommandTable, OffMainCommandsAnswerFromTheirPools) {
  Harness h;
  const auto caller = std::this_thread::get_id();
  for (Mode mode : {Mode::Async, Mode::AsyncBlocking, Mode::Background, Mode::Serial}) {
    std::thread::id ran_on;
    // Registering "work" again has to replace the previous round's entry, whose captured `ran_on`
    // is already gone.
    add_doubler(h, mode, ran_on);
    auto r = h.call("work", Json::parse(R"({"n":21})"));
    ASSERT_TRUE(*r);
    EXPECT_EQ(**r, 42);
    EXPECT_NE(ran_on, caller);
    // The exception thrown for 0 comes back as an error with its what() text, and the next call is
    // still answered.
    auto thrown = h.call("work", Json::parse(R"({"n":0})"));
    ASSERT_FALSE(*thrown);
    EXPECT_EQ(thrown->error(), "boom");
    EXPECT_FALSE(*h.call("work", Json::object()));
  }
}

TEST(CommandTable, ACallerThatOnlyWaitsRunsTheCommandItself) {
  Harness h;
  const auto caller = std::this_thread::get_id();
  for (Mode mode : {Mode::Sync, Mode::Async, Mode::AsyncBlocking, Mode::Background, Mode::Serial}) {
    std::thread::id ran_on;
    add_doubler(h, mode, ran_on);
    // Unlike call(), call_here() ignores where the mode would normally run the command: even the
    // pool and serial modes stay on the calling thread.
    auto r = h.table.call_here("work", Json::parse(R"({"n":21})"));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, 42);
    EXPECT_EQ(ran_on, caller);
    EXPECT_EQ(h.table.call_here("work", Json::parse(R"({"n":0})"))->error(), "boom");
    EXPECT_FALSE(*h.table.call_here("work", Json::object()));
  }
  EXPECT_FALSE(h.table.call_here("missing", Json::object()));
}

TEST(CommandTable, SerialCommandsRunOneAtATimeInCallOrder) {
  Harness h;
  std::mutex mutex;
  std::condition_variable changed;
  // The mutex guards these counters as well as `order` and `background_ran_beside`. `most` keeps
  // the peak of `running`, so a single overlap would leave it at 2.
  int running = 0, most = 0;
  std::vector<uint64_t> order;
  bool background_ran_beside = false;
  h.table.add("move", Mode::Serial, [&](Call& c) -> Result<Json> {
    auto n = c.args.get<uint64_t>("n");
    {
      std::lock_guard lock(mutex);
      most = std::max(most, ++running);
      order.push_back(n);
    }
    // Sleeps without the lock, giving a second serial command the chance to enter and be counted
    // if the lane let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A unique_lock, because wait_for must release the mutex while it waits; `running` stays at 1
    // meanwhile. The time limit makes a lane that blocks background work fail the last check
    // instead of hanging.
    std::unique_lock lock(mutex);
    // The first one holds the lane until other off-main work has run beside it.
    if (n == 0) changed.wait_for(lock, std::chrono::seconds(10), [&] { return background_ran_beside; });
    --running;
    return Json(n);
  });
  // Other off-main work never waits for the lane.
  h.table.add("look", Mode::Background, [&](Call&) -> Result<Json> {
    std::lock_guard lock(mutex);
    background_ran_beside = running > 0;
    changed.notify_all();
    return Json(nullptr);
  });
  int answers = 0;
  for (uint64_t n = 0; n < 6; ++n) {
    // dispatch() takes a callback for the answer, so all six commands can be queued while the
    // first is still held.
    h.table.dispatch("move", Json{{"n", n}}, [&](Result<Json>) {
      std::lock_guard lock(mutex);
      ++answers;
      changed.notify_all();
    });
  }
  // Waits up to about a second (500 rounds of 2 ms) for the first "move" to start. "look" runs
  // once, and would record false if it came while `running` was still 0.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (running > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(*h.call("look", Json::object()));
  std::unique_lock lock(mutex);
  // Waits for all six callbacks, not just the commands, since both use locals of this test.
  changed.wait(lock, [&] { return answers == 6; });
  EXPECT_EQ(most, 1);
  EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(background_ran_beside);
}

TEST(CommandTable, AnswerEnvelopes) {
  // Object keys keep their given order (b before a), ü is written unescaped, and the invalid byte
  // ff becomes the replacement character, ef bf bd in UTF-8.
  struct Case {
    Result<Json> answer;
    const char* text;
  } cases[] = {
      {Json(nullptr), R"({"ok":null})"},
      {Json::parse(R"({"b":[1,"ü"],"a":{}})"), R"({"ok":{"b":[1,"ü"],"a":{}}})"},
      {prewritten_json(R"([{"file":"x"}])"), R"({"ok":[{"file":"x"}]})"},
      {Json(std::string("bad \xff")), "{\"ok\":\"bad \xef\xbf\xbd\"}"},
      {fail("Couldn't read \"x\"\n"), R"({"error":"Couldn't read \"x\"\n"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_envelope(c.answer), c.text);
}

TEST(Invoke, BootstrapAndInitWorkspace) {
  TempHome home;
  auto empty = run_invoke({"bootstrap"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "{\"ok\":null}\n");

  const std::string ws = (home.path() / "lib").string();
  auto init = run_invoke({"init_workspace", R"({"workspace":")" + ws + R"("})"});
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  EXPECT_EQ(init.answer["ok"]["workspacePath"], ws);
  EXPECT_EQ(init.answer["ok"]["systemPath"], ws + "/system");
  for (const char* sub : {"downloads", "library", "translated"}) EXPECT_TRUE(fs::is_directory(fs::path(ws) / sub));

  // With no payload, bootstrap now answers the same record as init_workspace, so the chosen
  // workspace is remembered between invocations.
  auto boot = run_invoke({"bootstrap"});
  EXPECT_EQ(boot.answer, init.answer);
  // Records come back compact, keys in their declared order.
  EXPECT_TRUE(boot.out.starts_with(R"({"ok":{"workspacePath":")")) << boot.out;
  // Nothing set these values, so they are defaults; matching them as one string also fixes the
  // order of the three keys.
  EXPECT_NE(boot.out.find(R"("downloadThreads":3,"downloadDelay":3,"autoCbz":true)"), std::string::npos);
}

TEST(Invoke, Errors) {
  TempHome home;
  // `args` holds the command name and, optionally, its payload; without a payload the first
  // required key is reported missing. For a nested record the message also names the inner field,
  // as with downloadThreads inside `config`.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"no_such_command"}, "command no_such_command not found"},
      {{"init_workspace"}, "command init_workspace missing required key workspace"},
      {{"init_workspace", R"({"workspace":7})"},
       "invalid args `workspace` for command `init_workspace`: invalid type: integer `7`, expected a string"},
      {{"init_workspace", R"({"workspace":"/x","systemPath":false})"},
       "invalid args `systemPath` for command `init_workspace`: invalid type: boolean `false`, expected a string"},
      {{"save_config", R"({"config":{"downloadThreads":"3"}})"},
       "invalid args `config` for command `save_config`: downloadThreads: invalid type: string \"3\", expected u32"},
  };
  for (const auto& k : cases) {
    auto r = run_invoke(k.args);
    EXPECT_EQ(r.exit_code, 1) << k.args[0];
    EXPECT_EQ(r.answer["error"], k.error);
  }
  // systemPath left out or null both mean "not given".
  for (const char* extra : {"", R"(,"systemPath":null)"}) {
    // Gives each round its own folder: w2 when the key is left out, w1 when it is null.
    auto ws = (home.path() / (std::string("w") + (*extra ? "1" : "2"))).string();
    auto r = run_invoke({"init_workspace", R"({"workspace":")" + ws + "\"" + extra + "}"});
    EXPECT_EQ(r.answer["ok"]["systemPath"], ws + "/system");
  }
}

}  // namespace
}  // namespace kobarin
