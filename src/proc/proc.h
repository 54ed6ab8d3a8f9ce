#pragma once
// Child processes: started from an argument vector (never a shell line), their pipes
// close-on-exec so one child never holds another's, and every child reaped, whether it is
// waited for, streamed to the interface or started and left to run.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/result.h"
#include "proc/process_state.h"

namespace kobarin {

class App;

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

 private:
  int fd_ = -1;
};

enum class Stdio {
  Inherit,  // the application's own
  Pipe,     // a pipe whose other end the Child holds
  Null,     // /dev/null
};

struct SpawnOptions {
  // argv[0] is the program: a path, or with `search_path` a name looked up on PATH.
  std::vector<std::string> argv;
  bool search_path = false;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // Variables set (a value) or removed (none) on top of the application's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<fs::path> cwd;
  // The child leads a process group of its own, so that it is stopped together with whatever
  // it starts, and the group ends when the application does, however it ends (see
  // kobarin-watchdog). For the engine and the downloader, whose helpers would otherwise hold
  // the run's pipes, and its done event, for as long as they like.
  bool own_group = false;
};

// A started child. Whoever holds it must wait for it, stream it or let it go; a Child that
// is dropped without that is reaped in the background.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, bool own_group = false)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)), own_group_(own_group) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // Whether the child leads its own process group (whose id is its pid).
  bool own_group() const { return own_group_; }
  UniqueFd take_stdin() { return std::move(in_); }
  UniqueFd take_stdout() { return std::move(out_); }
  UniqueFd take_stderr() { return std::move(err_); }

  // Waits for the child and reaps it: the raw wait status.
  Result<int> wait();
  // Gives up the child: it runs on, and a background thread reaps it and then calls
  // `on_end` (if any) with whether it exited with status 0. The pipes still held close.
  void let_run(std::function<void(bool)> on_end = {});
  // Hands the process id over to a caller that reaps it itself.
  pid_t release();

 private:
  pid_t pid_ = -1;
  UniqueFd in_, out_, err_;
  bool own_group_ = false;
};

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of killing the
// application. Done once, process-wide, by the first spawn; children start with the signal
// at its default again.
void ignore_sigpipe();

// A variable the application changes in its own environment for the web engine's processes,
// which inherit it, while the children started here get it as it was: set to `value`, or
// removed (none). A child's own `env` entry for it still wins.
void keep_for_children(const std::string& name, std::optional<std::string> value);

Result<Child> spawn(const SpawnOptions& options);
// spawn() without telling the watchdog of the child's group (for the watchdog itself).
Result<Child> spawn_unwatched(const SpawnOptions& options);

// The watchdog's list of groups to end with the application. A group is forgotten before its
// leader is reaped: once reaped, its id may be given to someone else's group.
void watch_group(pid_t group);
void forget_group(pid_t group);

// Reaps the child `pid`, blocking: 0 with its raw wait status in `status`, or errno's value.
// A group leader is forgotten by the watchdog first.
int reap_child(pid_t pid, bool own_group, int& status);

// True for a wait status of a normal exit with status 0.
bool exited_successfully(int wait_status);

struct Collected {
  int status = 0;  // raw wait status
  std::string out;
  std::string err;
};
// Runs the program to its end, feeding `input` to its standard input (a pipe) and
// collecting both output streams, of each at most its last `keep_last` bytes (the rest is
// read and dropped). The error is the start-up error, or a failure to wait.
Result<Collected> run_and_collect(SpawnOptions options, std::string_view input = {},
                                  std::size_t keep_last = std::string::npos);

// How long a line of an outside program may be before it is cut. Log lines are read by
// people, so a few KiB hold any real one; a program that prints a line without end (or a
// progress bar that redraws itself with bare carriage returns for hours) would otherwise take
// the memory of both processes and of the job list it lands in. A cut line ends with the mark.
inline constexpr std::size_t kMaxLineBytes = 8u << 10;
inline constexpr std::string_view kLineCutMark = " … [line cut]";
struct LineLimits {
  std::size_t max = kMaxLineBytes;
  // Lines that begin with `long_prefix` may take `long_max` bytes (machine records that list
  // pages, which a cut would make unreadable).
  std::string_view long_prefix;
  std::size_t long_max = 0;
};

// Splits a byte stream into lines: at each line feed, with one carriage return before it
// removed; a last piece without a line feed is a line at the end of the stream. A line longer
// than its limit is cut at a character boundary, marked, and the rest of it up to the next
// line feed is dropped unread.
class LineSplitter {
 public:
  explicit LineSplitter(LineLimits limits = {}) : limits_(limits) {}

  template <class F>
  void feed(std::string_view bytes, F&& on_line) {
    std::size_t start = 0;
    for (;;) {
      std::size_t lf = bytes.find('\n', start);
      if (lf == std::string_view::npos) break;
      if (!cut_) {
        pending_.append(bytes.substr(start, lf - start));
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        cut_if_long(0);
      }
      on_line(pending_);
      pending_.clear();
      cut_ = false;
      start = lf + 1;
    }
    if (!cut_) {
      pending_.append(bytes.substr(start));
      // One carriage return may still be the line end's.
      cut_if_long(1);
    }
  }
  template <class F>
  void finish(F&& on_line) {
    cut_if_long(0);
    if (!pending_.empty()) on_line(pending_);
    pending_.clear();
    cut_ = false;
  }

 private:
  std::size_t limit() const {
    if (limits_.long_max > limits_.max && !limits_.long_prefix.empty() &&
        std::string_view(pending_).substr(0, limits_.long_prefix.size()) == limits_.long_prefix)
      return limits_.long_max;
    return limits_.max;
  }
  void cut_if_long(std::size_t slack) {
    if (cut_) return;
    std::size_t max = limit();
    if (pending_.size() <= max + slack) return;
    std::size_t at = max;
    // Never inside a UTF-8 sequence, which would make the whole line unreadable.
    while (at > 0 && (static_cast<unsigned char>(pending_[at]) & 0xC0) == 0x80) --at;
    pending_.resize(at);
    pending_.append(kLineCutMark);
    cut_ = true;
  }

  LineLimits limits_;
  std::string pending_;
  bool cut_ = false;
};

// What a streamed run reports. Every member may be empty.
struct StreamHandlers {
  // One valid UTF-8 line without its line end; `from_stderr` tells the stream.
  std::function<void(const std::string& line, bool from_stderr)> on_line;
  // The child has exited and is not yet reaped (its id can't be reused yet).
  std::function<void(pid_t pid)> on_exited;
  // Last of all, after every line: whether the child exited with status 0.
  std::function<void(bool success)> on_done;
  LineLimits limits;
};

// Takes over the child: a waiter and one reader per piped output stream, all detached.
// Returns at once. Fails only when no waiter thread can be started; the child is then
// killed, `on_exited` is called and the child reaped, and no other handler is called.
Status stream_child(Child child, StreamHandlers handlers);

// The runner of the set-up, pip and downloader runs: output lines as `log_event` (standard
// error lines with "[stderr] " in front), then `done_event` with the success flag; `on_exit`
// is called with the record locked between the child's exit and its reaping. When the
// run's threads can't be started, `done_event` carries false at once.
void stream_process(App& app, Child child, std::string log_event, std::string done_event,
                    std::shared_ptr<ProcessState> state, ExitCallback on_exit);

// For a stop: unless the run that `leader` leads (a child handed to stream_child) has ended
// `grace` from now, SIGKILL goes to its whole group, for programs that catch SIGTERM and go
// on. Answers at once; nothing happens for an id that leads no run.
inline constexpr std::chrono::milliseconds kStopGrace{3000};
void kill_run_after(pid_t leader, std::chrono::milliseconds grace = kStopGrace);

// Blocks until every run started by stream_child has finished (for a program that exits
// when its command is done, so that the runs' last events still go out).
void wait_for_streams();

}  // namespace kobarin
