#pragma once
// An installed application in a temporary folder (kobarin-invoke in <prefix>/bin, the
// engine folder in <prefix>/share/kobarin/engine) and a local runtime archive.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "core/fs.h"
#include "core/json.h"
#include "proc/proc.h"
#include "support/temp.h"

namespace kobarin::test {

inline const std::string kSetupFakes = std::string(KOBARIN_TEST_FAKES) + "/setup/";

inline std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string();
}

struct Installed {
  TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path resources = prefix / "share" / "kobarin";
  fs::path engine = resources / "engine";
  fs::path invoke = prefix / "bin" / "kobarin-invoke";

  explicit Installed(bool with_engine = true) {
    fs::create_directories(prefix / "bin");
    fs::create_directories(resources);
    // A hard link keeps /proc/self/exe inside the prefix; a copy where linking can't work.
    std::error_code ec;
    fs::create_hard_link(KOBARIN_INVOKE_PATH, invoke, ec);
    if (ec) fs::copy_file(KOBARIN_INVOKE_PATH, invoke);
    if (!with_engine) return;
    fs::create_directories(engine);
    fs::copy_file(kSetupFakes + "setup_downloader.py", engine / "setup_downloader.py");
    write_text(engine / "batch_translate.py", "# new engine\n");
    write_text(engine / "requirements-translator.lock.txt", "pkg==1\n");
    write_text(engine / "config" / "production[JP]-fast.json", "{\"new\":true}");
    write_text(engine / "mit_hooks" / "hook.py", "new hook\n");
    write_text(engine / "fonts" / "sub" / "font.ttf", "new font");
  }
};

class EngineApp : public App {
 public:
  explicit EngineApp(std::optional<fs::path> resources) : resources_(std::move(resources)) {}
  void emit(std::string_view, const Json&) override {}
  std::optional<fs::path> resource_dir() const override { return resources_; }

 private:
  std::optional<fs::path> resources_;
};

// A gzip tar whose single top folder is `python` with the fake bin/python3; its digest.
struct Runtime {
  TempDir dir;
  fs::path archive = dir / "python.tar.gz";
  std::string sha256;

  Runtime() {
    fs::create_directories(dir / "tree" / "python" / "bin");
    fs::copy_file(kSetupFakes + "python3", dir / "tree" / "python" / "bin" / "python3");
    SpawnOptions tar;
    tar.argv = {"tar", "-czf", archive.string(), "-C", (dir / "tree").string(), "python"};
    tar.search_path = true;
    auto t = run_and_collect(tar);
    EXPECT_TRUE(t && exited_successfully(t->status));
    SpawnOptions sum;
    sum.argv = {"sha256sum", archive.string()};
    sum.search_path = true;
    auto s = run_and_collect(sum);
    EXPECT_TRUE(s && exited_successfully(s->status));
    sha256 = s ? s->out.substr(0, 64) : "";
  }
  std::string url() const { return "file://" + archive.string(); }
};

struct Invoked {
  Json answer;
  std::vector<std::pair<std::string, Json>> events;
};

inline Invoked invoke(const fs::path& program, const std::string& command, const Json& args) {
  SpawnOptions o;
  o.argv = {program.string(), command, to_compact_json(args)};
  auto r = run_and_collect(o);
  Invoked out;
  EXPECT_TRUE(r);
  if (!r) return out;
  out.answer = Json::parse(r->out, nullptr, false);
  std::size_t start = 0;
  while (start < r->err.size()) {
    std::size_t lf = r->err.find('\n', start);
    if (lf == std::string::npos) lf = r->err.size();
    Json line = Json::parse(r->err.substr(start, lf - start), nullptr, false);
    if (line.is_object() && line.contains("event")) out.events.push_back({line["event"], line["payload"]});
    start = lf + 1;
  }
  return out;
}

}  // namespace kobarin::test
