// Eight translation runs at once, each engine printing as fast as it can: every line must
// reach the interface's event path, in order per run, and the total rate is what counts.
//   kobarin-translate-log-bench [LINES_PER_RUN] [RUNS]
// The runs are started through the command table; events go the way the desktop shell sends
// them (compact JSON into the shell's event queue, taken in batches of 500 by one main thread,
// which here reads each event's run and line number back and checks the order).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/executor.h"
#include "commands/table.h"
#include "core/workspace.h"
#include "proc/proc.h"
#include "shell/event_queue.h"

namespace kobarin {
namespace {

constexpr const char* kEngine =
    "import os, sys\n"
    "n = int(os.environ['BENCH_LINES'])\n"
    "out = sys.stdout.buffer\n"
    "step = 4096\n"
    "for start in range(0, n, step):\n"
    "    out.write(b''.join(b'@@PROGRESS {\"stage\":\"page\",\"n\":%d}\\n' % i for i in range(start, min(n, start + step))))\n"
    "out.flush()\n";

class QueueApp : public App {
 public:
  void emit(std::string_view event, const Json& payload) override {
    if (queue_.push(std::string(event), to_compact_json(payload))) {
      std::lock_guard lock(mutex_);
      wake_ = true;
      cv_.notify_one();
    }
  }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }

  // The main thread's part: batches of 500, read back as the page reads them.
  void drain_until_done(std::size_t runs, std::map<uint64_t, long>& lines, long& out_of_order) {
    std::size_t done = 0;
    while (done < runs) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return wake_; });
        wake_ = false;
      }
      for (bool more = true; more;) {
        auto batch = queue_.take(500, more);
        if (batch.empty()) break;
        // Read back as the page reads them: which run, and the line's number within it.
        for (const auto& e : batch) {
          const std::string& p = e.payload_json;
          uint64_t job = std::strtoull(p.c_str() + p.find(':') + 1, nullptr, 10);
          if (e.name == "translate_done") {
            ++done;
            continue;
          }
          long n = std::strtol(p.c_str() + p.rfind(':') + 1, nullptr, 10);
          if (n != lines[job]) ++out_of_order;
          lines[job] = n + 1;
        }
      }
    }
  }

 private:
  shell::EventQueue queue_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_ = false;
};

int run(int argc, char** argv) {
  long per_run = argc > 1 ? std::atol(argv[1]) : 200000;
  std::size_t runs = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8;

  std::string tmpl = (fs::temp_directory_path() / "kobarin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  fs::path ws = tmpl, system = ws / "system";
  fs::create_directories(system / "venv-translator" / "bin");
  fs::create_directories(system / "manga-image-translator");
  fs::create_symlink("/usr/bin/python3", system / "venv-translator" / "bin" / "python");
  if (!write_file_atomic(system / "batch_translate.py", kEngine)) return 1;
  ::setenv("BENCH_LINES", std::to_string(per_run).c_str(), 1);

  QueueApp app;
  ProcessState state;
  Executor executor;
  CommandTable table(app, state, executor);
  register_all_commands(table);

  std::map<uint64_t, long> lines;
  long out_of_order = 0;
  auto t0 = std::chrono::steady_clock::now();
  std::thread main_thread([&] { app.drain_until_done(runs, lines, out_of_order); });
  for (std::size_t job = 1; job <= runs; ++job) {
    Json args = {{"workspace", ws.string()}, {"files", Json::array()}, {"force", false}, {"verbose", false},
                 {"preset", ""}, {"apiKey", ""}, {"endpoint", ""}, {"opts", Json::object()},
                 {"keepAwake", false}, {"job", static_cast<uint64_t>(job)}};
    auto answer = table.call("start_translation", args);
    if (!answer || !*answer) {
      std::fprintf(stderr, "start_translation failed: %s\n", answer ? answer->error().c_str() : "?");
      return 1;
    }
  }
  main_thread.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  wait_for_streams();

  long total = 0, lost = 0;
  for (std::size_t job = 1; job <= runs; ++job) {
    total += lines[job];
    lost += per_run - lines[job];
  }
  std::printf("%zu runs x %ld lines: %ld lines in %.3f s = %.0f lines/s; lost %ld, out of order %ld\n", runs, per_run,
              total, secs, total / secs, lost, out_of_order);
  std::error_code ec;
  fs::remove_all(ws, ec);
  return lost == 0 && out_of_order == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kobarin

int main(int argc, char** argv) { return kobarin::run(argc, argv); }
