#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "jobs/jobs.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

const std::string kFakes = std::string(KOBARIN_TEST_FAKES) + "/proc/";

// A run's lines and its end, with the helper's id the fake reports.
struct Watched {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::optional<bool> done;
  pid_t helper = 0;

  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(); });
  }
};

// Gone, or a zombie waiting for its new parent to reap it: either way nothing of it runs.
bool ended(pid_t pid) {
  for (int i = 0; i < 250; ++i) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    auto close = stat->rfind(')');
    if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void stream(ProcessState& state, uint64_t job, std::vector<std::string> argv, Watched& w) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.own_group = true;
  auto child = spawn(o);
  ASSERT_TRUE(child) << child.error();
  {
    std::lock_guard lock(state.mutex);
    state.translation_pids[job] = child->pid();
  }
  StreamHandlers h;
  h.on_line = [&w](const std::string& line, bool) {
    std::lock_guard lock(w.mutex);
    if (line.starts_with("helper ")) w.helper = std::stoi(line.substr(7));
    w.lines.push_back(line);
    w.changed.notify_all();
  };
  h.on_exited = [&state, job](pid_t) {
    std::lock_guard lock(state.mutex);
    state.translation_pids.erase(job);
  };
  h.on_done = [&w](bool ok) {
    std::lock_guard lock(w.mutex);
    w.done = ok;
    w.changed.notify_all();
  };
  ASSERT_TRUE(stream_child(std::move(*child), std::move(h)));
  ASSERT_TRUE(w.wait([&] { return !w.lines.empty() && w.lines.back() == "ready"; }));
}

TEST(ProcessGroups, StopEndsWhatTheRunStartedAndTheRunEndsAtOnce) {
  // Without the group the helper's sleep of 300 s would hold the pipes, and the end of the
  // run, for that long.
  ProcessState state;
  Watched w;
  stream(state, 7, {kFakes + "leaves-helper.sh", "wait"}, w);
  ASSERT_GT(w.helper, 0);
  signal_translations(state, 7, SIGTERM);
  ASSERT_TRUE(w.wait([&] { return w.done.has_value(); }));
  EXPECT_EQ(w.done, false);
  EXPECT_TRUE(ended(w.helper));
  wait_for_streams();
}

TEST(ProcessGroups, WhatALeaderLeftBehindEndsWithIt) {
  // The leader exits by itself; its helpers, even one that ignores SIGTERM, don't outlive
  // the run, and the run's end doesn't wait for them.
  for (const char* helper : {"plain", "ignore"}) {
    ProcessState state;
    Watched w;
    stream(state, 1, {kFakes + "leaves-helper.sh", "exit", helper}, w);
    ASSERT_TRUE(w.wait([&] { return w.done.has_value(); })) << helper;
    EXPECT_EQ(w.done, true) << helper;
    EXPECT_TRUE(ended(w.helper)) << helper;
    wait_for_streams();
  }
}

// Nothing is left running however the run ends: a member that ignores SIGTERM and holds none
// of the run's pipes gets SIGKILL after the grace, and so does a leader that ignores a stop.
TEST(ProcessGroups, WhatIgnoresSigtermEndsAfterTheGrace) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stop;
    bool done;
  } cases[] = {
      {"ends by itself", {"exit", "hears"}, false, true},
      {"stopped", {"wait", "hears"}, true, false},
      {"stopped, deaf leader", {"wait", "deaf"}, true, false},
  };
  for (const auto& c : cases) {
    ProcessState state;
    Watched w;
    std::vector<std::string> argv = {kFakes + "stubborn.sh"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    stream(state, 3, argv, w);
    ASSERT_GT(w.helper, 0) << c.name;
    pid_t leader = 0;
    {
      std::lock_guard lock(state.mutex);
      leader = state.translation_pids.count(3) ? state.translation_pids[3] : 0;
    }
    if (c.stop) stop_translation(state, 3);
    ASSERT_TRUE(w.wait([&] { return w.done.has_value(); })) << c.name;
    EXPECT_EQ(w.done, c.done) << c.name;
    bool helper_ended = ended(w.helper);
    EXPECT_TRUE(helper_ended) << c.name;
    if (!helper_ended) ::kill(w.helper, SIGKILL);  // it would sleep on for five minutes
    if (leader > 0) EXPECT_TRUE(ended(leader)) << c.name;
    wait_for_streams();
  }
}

}  // namespace
}  // namespace kobarin
