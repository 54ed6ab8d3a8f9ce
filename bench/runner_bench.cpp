// How fast child output reaches the interface, and what starting a child costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/app.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

// Measures line streaming from a child process and the bare cost of a spawn and wait. CountingApp
// stands in for the interface: emit counts each event until "done" arrives, which wakes the
// benchmark blocked in wait.
class CountingApp : public App {
 public:
  void emit(std::string_view event, const Json&) override {
    if (event == "done") {
      std::lock_guard lock(m_);
      done_ = true;
      cv_.notify_all();
    } else {
      // Relaxed order is enough for a plain count; the mutex around done_ orders it before the
      // final read.
      lines_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return done_; });
  }
  std::atomic<long> lines_{0};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

void BM_StreamLines(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    CountingApp app;
    SpawnOptions o;
    o.argv = {"seq", "1", std::to_string(n)};
    o.search_path = true;
    auto child = spawn(o);
    if (!child) {
      state.SkipWithError("seq didn't start");
      return;
    }
    stream_process(app, std::move(*child), "log", "done", private_process_state(), ignore_exit);
    app.wait();
    // "done" is sent from inside emit, so streaming may still be using app, which is destroyed
    // when this iteration ends.
    wait_for_streams();
    if (app.lines_ != n) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// Real time, because the work happens in the child and other threads.
BENCHMARK(BM_StreamLines)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpawnAndWait(benchmark::State& state) {
  for (auto _ : state) {
    SpawnOptions o;
    o.argv = {"/bin/true"};
    auto child = spawn(o);
    if (!child || !child->wait()) state.SkipWithError("true didn't run");
  }
}
BENCHMARK(BM_SpawnAndWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kobarin
