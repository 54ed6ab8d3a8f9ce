/*
 * Starts real child processes and checks what reaches the application from them: output lines, the
 * final done, exit states, open descriptors and environment. Streamed output arrives on other
 * threads, so RecordingApp stores events under a mutex and a test blocks, for at most 20 s, until
 * the one it needs is there. Handlers refer to locals of the test, so a test that streams a
 * started child calls wait_for_streams before those locals go away.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

const std::string kFakes = std::string(KOBARIN_TEST_FAKES) + "/proc/";

// Collects events; waits for a given number of done events.
class RecordingApp : public App {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
  }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }

  // Every event, once `dones` events named `done` have arrived (after at most 20 s).
  std::vector<std::pair<std::string, Json>> wait_for(const std::string& done, int dones = 1) {
    std::unique_lock lock(mutex_);
    // A timeout isn't reported here: the events so far are returned, and the caller's comparison
    // fails on the missing ones. Events from before the call count too, since the predicate is
    // checked before the first sleep.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      int n = 0;
      for (const auto& e : events_) n += e.first == done;
      return n >= dones;
    });
    return events_;
  }
  // Waits until some event carries `payload`.
  bool wait_for_payload(const Json& payload) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& e : events_)
        if (e.second == payload) return true;
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
};

Child start(std::vector<std::string> argv) {
  SpawnOptions o;
  o.argv = std::move(argv);
  auto c = spawn(o);
  // A failed start is noted as a test failure but doesn't end the test: the caller gets an empty
  // Child, which stream_process reports as done with false.
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : Child();
}

using Events = std::vector<std::pair<std::string, Json>>;

// The texts reach print.sh with escapes such as \n still spelled as a backslash and a letter. The
// child turns them into bytes, so the expected payloads hold the real characters.
Events run_print(const std::string& out, const std::string& err = "", int status = 0) {
  RecordingApp app;
  stream_process(app, start({kFakes + "print.sh", out, err, std::to_string(status)}), "log", "done",
                 private_process_state(), ignore_exit);
  auto events = app.wait_for("done");
  wait_for_streams();
  return events;
}

// An LF ends a line and takes at most one CR with it: x CR CR LF LF gives the line x CR and then
// an empty one. A line with invalid UTF-8 is dropped whole while its neighbours stay. The payload
// of done is the success of the run, so exit status 3 gives false.
TEST(StreamProcess, LinesAndTheirEnds) {
  struct Case {
    const char* name;
    std::string out, err;
    int status;
    Events expected;
  } cases[] = {
      {"silent success", "", "", 0, {{"done", true}}},
      {"CRLF and a last line without LF", "one\\r\\ntwo", "", 0, {{"log", "one"}, {"log", "two"}, {"done", true}}},
      {"bare CRs stay in the line", "a\\rb\\rc\\n", "", 0, {{"log", "a\rb\rc"}, {"done", true}}},
      {"only one CR is removed", "x\\r\\r\\n\\n", "", 0, {{"log", "x\r"}, {"log", ""}, {"done", true}}},
      {"invalid UTF-8 between good lines", "good\\n\\377\\376bad\\nalso \\303\\274\\n", "", 0,
       {{"log", "good"}, {"log", "also \xc3\xbc"}, {"done", true}}},
      {"stderr lines carry the prefix", "", "oops\\n\\n", 3, {{"log", "[stderr] oops"}, {"log", "[stderr] "}, {"done", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_print(c.out, c.err, c.status), c.expected) << c.name;
  }
}

TEST(StreamProcess, FastChildDeliversEveryLineBeforeDone) {
  RecordingApp app;
  stream_process(app, start({"/usr/bin/seq", "1", "20000"}), "log", "done", private_process_state(), ignore_exit);
  auto events = app.wait_for("done");
  wait_for_streams();
  // 20000 lines and one done make 20001 events. The child can exit while output still sits in the
  // pipe, so done must wait for the end of the output, not just for the exit.
  ASSERT_EQ(events.size(), 20001u);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(events[i].second, std::to_string(i + 1));
  EXPECT_EQ(events.back(), (std::pair<std::string, Json>{"done", true}));
}

// A line without end can't take the memory: it is cut at the limit with a mark, the rest of
// it is dropped, and the next line comes whole.
TEST(StreamProcess, LongLinesAreCutWithAMark) {
  // The size has to lie above kMaxLineBytes, or nothing is cut, and below the 128 KiB Linux allows
  // for a single argument, because the text goes to printf on its command line.
  const std::string big(100000, 'x');
  const std::string cut = std::string(kMaxLineBytes, 'x') + std::string(kLineCutMark);
  RecordingApp app;
  stream_process(app, start({"/usr/bin/printf", "%s\\n%s\\n%s", big, "short", big}), "log", "done",
                 private_process_state(), ignore_exit);
  auto events = app.wait_for("done");
  wait_for_streams();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].second, cut);
  EXPECT_EQ(events[1].second, "short");
  EXPECT_EQ(events[2].second, cut);
}

// One splitter gets all pieces of a row, so its limits must hold across feed calls: from ab, cdef,
// gh LF it keeps abcd, adds the mark and drops efgh. A CR just past the limit isn't excess until
// the next byte shows that no LF follows. With limit 4, abc and a two-byte letter make 5 bytes,
// and the cut goes back to 3 to keep the letter whole. Lines starting with @@ have the limit 8, so
// @@3456789 loses only its 9.
TEST(LineSplitter, CutsAtTheLimitOnACharacterBoundary) {
  const std::string u = "\xc3\xbc";  // two bytes
  const std::string mark(kLineCutMark);
  struct Case {
    const char* name;
    LineLimits limits;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {"at the limit is whole", {4}, {"abcd\nef"}, {"abcd", "ef"}},
      {"a CR at the limit is the line end's", {4}, {"abcd\r", "\nx"}, {"abcd", "x"}},
      {"one byte over is cut", {4}, {"abcde\n"}, {"abcd" + mark}},
      {"cut across pieces, rest dropped", {4}, {"ab", "cdef", "gh\nij\n"}, {"abcd" + mark, "ij"}},
      {"never inside a character", {4}, {"abc" + u + "\n"}, {"abc" + mark}},
      {"a last line without LF is cut too", {4}, {"abcdefg"}, {"abcd" + mark}},
      {"records take the long limit", {4, "@@", 8}, {"@@345678\n@@3456789\nabcde\n"},
       {"@@345678", "@@345678" + mark, "abcd" + mark}},
  };
  for (const auto& c : cases) {
    LineSplitter splitter(c.limits);
    std::vector<std::string> got;
    auto take = [&](const std::string& line) { got.push_back(line); };
    for (const auto& p : c.pieces) splitter.feed(p, take);
    splitter.finish(take);
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(StreamProcess, MissingPipesStillEndWithDone) {
  SpawnOptions o;
  o.argv = {kFakes + "print.sh", "x"};
  // With both streams on Null there is no pipe whose end could mark the end of the run, so done
  // has to follow from the child's exit alone.
  o.out = Stdio::Null;
  o.err = Stdio::Null;
  auto c = spawn(o);
  ASSERT_TRUE(c);
  RecordingApp app;
  stream_process(app, std::move(*c), "log", "done", private_process_state(), ignore_exit);
  EXPECT_EQ(app.wait_for("done"), (Events{{"done", true}}));
  wait_for_streams();
}

// The downloader slot: a stop reaches the recorded run, an ended run empties the slot only
// when the slot still names it, and the slot is emptied while the child isn't reaped yet.
TEST(StreamProcess, NoChildIsAFailedRunNotAStrayWait) {
  RecordingApp app;
  stream_process(app, Child(), "log", "done", private_process_state(), ignore_exit);
  EXPECT_EQ(app.wait_for("done"), (Events{{"done", false}}));
  // A waitpid for id -1 would reap whichever child ended next, so a Child without a process has to
  // fail without such a wait.
  Child none;
  EXPECT_FALSE(none.wait());
}

TEST(ProcessRecord, DownloadSlotFollowsItsOwnRun) {
  ProcessState state;
  RecordingApp app;
  Child first = start({kFakes + "ready-then-sleep.sh"});
  pid_t first_pid = first.pid();
  {
    // The id goes in before streaming starts. If the child ended first, clear_download_pid would
    // find nothing to clear, and a dead process's id would be stored afterwards.
    std::lock_guard lock(state.mutex);
    state.download_pid = first_pid;
  }
  stream_process(app, std::move(first), "log", "done", borrow_process_state(state), clear_download_pid);
  ASSERT_TRUE(app.wait_for_payload("ready"));

  // A second download replaces the recorded id; the first one ending must not empty it.
  RecordingApp app2;
  Child second = start({kFakes + "ready-then-sleep.sh"});
  pid_t second_pid = second.pid();
  {
    std::lock_guard lock(state.mutex);
    state.download_pid = second_pid;
  }
  stream_process(app2, std::move(second), "log", "done", borrow_process_state(state), clear_download_pid);
  ASSERT_TRUE(app2.wait_for_payload("ready"));

  ::kill(first_pid, SIGTERM);
  EXPECT_EQ(app.wait_for("done"), (Events{{"log", "ready"}, {"done", false}}));
  {
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.download_pid, second_pid);
  }

  signal_download(state, SIGTERM);
  EXPECT_EQ(app2.wait_for("done"), (Events{{"log", "ready"}, {"done", false}}));
  wait_for_streams();
  std::lock_guard lock(state.mutex);
  EXPECT_FALSE(state.download_pid);
  EXPECT_TRUE(state.translation_pids.empty());
}

TEST(ProcessRecord, ExitHandlerRunsBeforeTheChildIsReaped) {
  Child c = start({kFakes + "print.sh", ""});
  std::mutex m;
  std::condition_variable cv;
  std::optional<char> state_at_exit;
  bool done = false;
  StreamHandlers h;
  h.on_exited = [&](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state letter stands two characters after the last closing parenthesis: in "12 (sh) Z"
    // they are at index 6 and 8. The search starts from the end because the program's name may
    // itself hold parentheses.
    auto close = text.rfind(')');
    std::lock_guard lock(m);
    if (close != std::string::npos && close + 2 < text.size()) state_at_exit = text[close + 2];
  };
  h.on_done = [&](bool) {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  };
  ASSERT_TRUE(stream_child(std::move(c), std::move(h)));
  std::unique_lock lock(m);
  cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  EXPECT_TRUE(done);
  // Z is a zombie: the process has ended, but its id can't be given to another yet. Forgetting the
  // id at this moment leaves no gap in which a stop could hit a new process with the same id.
  EXPECT_EQ(state_at_exit, 'Z');
  lock.unlock();
  wait_for_streams();
}

TEST(ProcessRecord, StopsReachOnlyRecordedTranslations) {
  ProcessState state;
  RecordingApp apps[3];
  pid_t pids[3];
  for (int i = 0; i < 3; ++i) {
    Child c = start({kFakes + "ready-then-sleep.sh"});
    pids[i] = c.pid();
    {
      std::lock_guard lock(state.mutex);
      state.translation_pids[100 + i] = pids[i];
    }
    uint64_t jid = 100 + i;
    StreamHandlers h;
    h.on_line = [&app = apps[i]](const std::string& line, bool) { app.emit("log", line); };
    h.on_exited = [&state, jid](pid_t) {
      std::lock_guard lock(state.mutex);
      state.translation_pids.erase(jid);
    };
    h.on_done = [&app = apps[i]](bool ok) { app.emit("done", ok); };
    ASSERT_TRUE(stream_child(std::move(c), std::move(h)));
    ASSERT_TRUE(apps[i].wait_for_payload("ready"));
  }
  signal_translations(state, 101, SIGTERM);
  EXPECT_EQ(apps[1].wait_for("done").back().second, false);
  signal_translations(state, 999, SIGTERM);  // no such job: nothing happens
  {
    std::lock_guard lock(state.mutex);
    // Job 101 took itself out in on_exited before its done event, and 999 matched nothing. That
    // leaves 100 and 102 for the call without a job id, which signals both.
    EXPECT_EQ(state.translation_pids.size(), 2u);
  }
  signal_translations(state, std::nullopt, SIGTERM);
  EXPECT_EQ(apps[0].wait_for("done").back().second, false);
  EXPECT_EQ(apps[2].wait_for("done").back().second, false);
  wait_for_streams();
  // Locked only after wait_for_streams: on_exited needs the same mutex and would otherwise block
  // the stream being waited for.
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.translation_pids.empty());
}

// Gives the text that a link in a process's /proc fd folder shows for a pipe. The inode number is
// the same for both ends and in every process, so a copy held by another child can be found by it.
std::string pipe_name(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return "pipe:[" + std::to_string(st.st_ino) + "]";
}

TEST(Spawn, ChildrenNeverHoldEachOthersPipes) {
  SpawnOptions o;
  o.argv = {kFakes + "ready-then-sleep.sh"};
  o.in = Stdio::Pipe;
  auto first = spawn(o);
  ASSERT_TRUE(first);
  UniqueFd in = first->take_stdin(), out = first->take_stdout(), err = first->take_stderr();
  std::vector<std::string> first_pipes = {pipe_name(in.get()), pipe_name(out.get()), pipe_name(err.get())};

  SpawnOptions l;
  l.argv = {kFakes + "list-fds.sh"};
  auto listing = run_and_collect(l);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(exited_successfully(listing->status));
  // Shows that the listing has pipes in the expected form; otherwise the searches below would also
  // succeed on an empty list.
  EXPECT_NE(listing->out.find("\n1 pipe:["), std::string::npos) << listing->out;
  for (const auto& p : first_pipes) EXPECT_EQ(listing->out.find(p), std::string::npos) << p << "\n" << listing->out;

  ::kill(first->pid(), SIGTERM);
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
}

TEST(Spawn, WritingToAnEndedChildIsAnErrorNotADeath) {
  SpawnOptions o;
  o.argv = {kFakes + "print.sh", ""};
  o.in = Stdio::Pipe;
  auto c = spawn(o);
  ASSERT_TRUE(c);
  UniqueFd in = c->take_stdin();
  // Once the child is gone, so is the read end of its input. A write then raises SIGPIPE, whose
  // default action would end the test program, so EPIPE is seen only if that action is off here.
  ASSERT_TRUE(c->wait());
  errno = 0;
  EXPECT_EQ(::write(in.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);

  // The children themselves start with SIGPIPE at its default again.
  SpawnOptions g;
  g.argv = {"grep", "SigIgn", "/proc/self/status"};
  g.search_path = true;
  auto r = run_and_collect(g);
  ASSERT_TRUE(r);
  auto hex = std::string(r->out.substr(r->out.find(':') + 1));
  // SigIgn is a hexadecimal mask in which signal n has bit n - 1: SIGPIPE is 13, so bit 12 or
  // 0x1000. An ignored signal stays ignored across exec unless it is reset first.
  EXPECT_EQ(std::stoull(hex, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << r->out;
}

TEST(Spawn, StartErrorsAndEnvironment) {
  SpawnOptions o;
  o.argv = {"/nonexistent/program"};
  auto c = spawn(o);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("No such file or directory"), std::string::npos) << c.error();

  o.argv = {"no-such-program-on-path-kobarin"};
  o.search_path = true;
  EXPECT_FALSE(spawn(o));

  SpawnOptions e;
  e.argv = {"sh", "-c", "printf '%s|%s|%s' \"$KOBARIN_A\" \"${KOBARIN_B-unset}\" \"$(pwd)\""};
  e.search_path = true;
  // nullopt takes an inherited variable away. ${KOBARIN_B-unset} prints unset only for an absent
  // variable, so one that was merely emptied would show.
  e.env = {{"KOBARIN_A", "a b"}, {"KOBARIN_B", std::nullopt}};
  e.cwd = "/";
  ::setenv("KOBARIN_B", "set", 1);
  auto r = run_and_collect(e);
  ::unsetenv("KOBARIN_B");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|unset|/");
}

// Variables the application changed for the web engine's processes reach its own children
// as they were when it started; a child's own setting still wins.
TEST(Spawn, KeptVariablesReachChildrenAsTheyWere) {
  ::setenv("KOBARIN_KEPT", "for the engine", 1);
  ::setenv("KOBARIN_ADDED", "for the engine", 1);
  keep_for_children("KOBARIN_KEPT", "as started");
  keep_for_children("KOBARIN_ADDED", std::nullopt);
  SpawnOptions o;
  o.argv = {"sh", "-c", "printf '%s|%s' \"$KOBARIN_KEPT\" \"${KOBARIN_ADDED-unset}\""};
  o.search_path = true;
  auto plain = run_and_collect(o);
  o.env = {{"KOBARIN_KEPT", "its own"}, {"KOBARIN_ADDED", "its own too"}};
  auto own = run_and_collect(o);
  ::unsetenv("KOBARIN_KEPT");
  ::unsetenv("KOBARIN_ADDED");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(own);
  EXPECT_EQ(plain->out, "as started|unset");
  EXPECT_EQ(own->out, "its own|its own too");
}

TEST(Spawn, CollectFeedsInputAndReadsBothStreams) {
  // 1 MiB is more than a pipe holds, 64 KiB by default on Linux. cat writes back while it is still
  // being fed, so writing all input before reading would leave both sides blocked on full pipes.
  std::string input(1 << 20, 'k');
  SpawnOptions o;
  o.argv = {"sh", "-c", "cat; cat /dev/null >&2; printf err >&2; exit 4"};
  o.search_path = true;
  auto r = run_and_collect(o, input);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, "err");
  EXPECT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 4);
}

TEST(Spawn, LetRunChildrenAreReaped) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<bool> result;
  pid_t pid;
  {
    Child c = start({kFakes + "print.sh", "", "", "1"});
    pid = c.pid();
    // The Child goes out of scope right after this, so reaping and the report must go on without
    // it. Exit status 1 arrives as false.
    c.let_run([&](bool ok) {
      std::lock_guard lock(m);
      result = ok;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  cv.wait_for(lock, std::chrono::seconds(20), [&] { return result.has_value(); });
  EXPECT_EQ(result, false);
  // Reaped: the id is no longer our child.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace kobarin
