#pragma once
// A workspace with the fake downloader, pip and engine installed in its system folder, an
// application that records its events, and the calls the fakes wrote down.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

#include "core/app.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/workspace.h"
#include "support/temp.h"

namespace kobarin::test {

inline const fs::path kJobFakes = fs::path(KOBARIN_TEST_FAKES) / "jobs";

using Event = std::pair<std::string, Json>;
using Events = std::vector<Event>;

class RecordingApp : public App {
 public:
  explicit RecordingApp(std::optional<fs::path> resources = std::nullopt) : resources_(std::move(resources)) {}
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    changed_.notify_all();
  }
  std::optional<fs::path> resource_dir() const override { return resources_; }

  // Every event so far, once `pred` holds for them (or after 20 s).
  template <class Pred>
  Events wait_until(Pred pred) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(events_); });
    return events_;
  }
  Events wait_for_count(const std::string& name, std::size_t n) {
    return wait_until([&](const Events& events) {
      std::size_t k = 0;
      for (const auto& e : events) k += e.first == name;
      return k >= n;
    });
  }
  Events events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::optional<fs::path> resources_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Events events_;
};

inline void install(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// ~/w with its default system folder; the fakes write down their calls in `record`.
struct JobsWorkspace {
  TempHome home;
  fs::path ws = home.path() / "w";
  fs::path system = ws / "system";
  fs::path record = home.path() / "record";
  ScopedEnv record_env{"FAKE_RECORD_DIR", record.string()};

  JobsWorkspace() {
    fs::create_directories(ws);
    fs::create_directories(record);
    forget_system_dir(ws.string());
  }
  ~JobsWorkspace() { forget_system_dir(ws.string()); }

  void install_downloader() { install(kJobFakes / "doujinshi-dl", system / "venv-downloader" / "bin" / "doujinshi-dl"); }
  void install_translator() {
    write_text(system / "venv-translator" / "bin" / "python", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
    fs::permissions(system / "venv-translator" / "bin" / "python", fs::perms::owner_all);
    install(kJobFakes / "batch_translate.py", system / "batch_translate.py");
    fs::create_directories(system / "manga-image-translator");
  }

  // The JSON lines the fakes wrote, in order.
  std::vector<Json> calls() const {
    std::vector<Json> out;
    auto text = read_file(record / "calls.jsonl");
    if (!text) return out;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t lf = text->find('\n', start);
      if (lf == std::string::npos) lf = text->size();
      out.push_back(Json::parse(text->substr(start, lf - start)));
      start = lf + 1;
    }
    return out;
  }
};

inline std::vector<std::string> slurp_lines(const fs::path& path) {
  std::vector<std::string> out;
  auto text = read_file(path);
  if (!text) return out;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t lf = text->find('\n', start);
    if (lf == std::string::npos) lf = text->size();
    out.push_back(text->substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

inline std::vector<Json> payloads(const Events& events, const std::string& name) {
  std::vector<Json> out;
  for (const auto& [n, p] : events)
    if (n == name) out.push_back(p);
  return out;
}

}  // namespace kobarin::test
