#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "jobs/jobs.h"
#include "jobs_fixture.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

using test::JobsWorkspace;
using test::payloads;
using test::RecordingApp;
using test::ScopedEnv;
using test::write_text;
using Args = std::vector<std::string>;

DownloadOptions options(std::vector<std::string> ids = {"177013"}) {
  DownloadOptions o;
  o.ids = std::move(ids);
  o.threads = 4;
  o.delay = 1;
  o.retry = 3;
  o.timeout = 30;
  return o;
}

TEST(DownloadArguments, InTheDownloadersOrder) {
  const Args head = {"--no-html", "--threads", "4", "--delay", "1", "--output", "/w/downloads", "--id"};
  auto with_head = [&](Args tail) {
    Args all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* name;
    std::function<void(DownloadOptions&)> change;
    Args expected;
  };
  const Case cases[] = {
      {"plain", [](DownloadOptions&) {}, with_head({"177013", "--retry", "3", "--timeout", "30"})},
      {"three ids before the retry", [](DownloadOptions& o) { o.ids = {"1", "22", "333"}; },
       with_head({"1", "22", "333", "--retry", "3", "--timeout", "30"})},
      {"packed at once", [](DownloadOptions& o) { o.autoCbz = true; },
       with_head({"177013", "--cbz", "--rm-origin-dir", "--retry", "3", "--timeout", "30"})},
      {"timeout 0", [](DownloadOptions& o) { o.timeout = 0; }, with_head({"177013", "--retry", "3", "--timeout", "5"})},
      {"timeout 3", [](DownloadOptions& o) { o.timeout = 3; }, with_head({"177013", "--retry", "3", "--timeout", "5"})},
      {"timeout 5", [](DownloadOptions& o) { o.timeout = 5; }, with_head({"177013", "--retry", "3", "--timeout", "5"})},
      {"exit on fail", [](DownloadOptions& o) { o.exitOnFail = true; },
       with_head({"177013", "--retry", "3", "--timeout", "30", "--exit-on-fail"})},
      {"blank proxy and format", [](DownloadOptions& o) {
         o.proxy = "   ";
         o.nameFormat = "\t ";
       },
       with_head({"177013", "--retry", "3", "--timeout", "30"})},
      {"format trimmed, the proxy never on the command line", [](DownloadOptions& o) {
         o.proxy = "  http://user:secret@127.0.0.1:8080 ";
         o.nameFormat = " [%a] %t ";
         o.exitOnFail = true;
       },
       with_head({"177013", "--retry", "3", "--timeout", "30", "--exit-on-fail", "--format", "[%a] %t"})},
  };
  for (const auto& c : cases) {
    DownloadOptions o = options();
    c.change(o);
    EXPECT_EQ(download_arguments(o, "/w/downloads"), c.expected) << c.name;
  }
}

TEST(GalleryIds, DigitsOnly) {
  EXPECT_TRUE(check_gallery_ids({}));
  EXPECT_TRUE(check_gallery_ids({"1", "177013", "000"}));
  for (std::string bad : {"", "--output=/etc", "-1", "12a", " 12", "12\n", "١٢", "1 2"}) {
    auto r = check_gallery_ids({"1", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Not a gallery id: " + bad);
  }
}

TEST(StartDownload, RunsTheDownloaderAndStreamsItsLines) {
  for (bool auto_cbz : {false, true}) {
    JobsWorkspace w;
    w.install_downloader();
    RecordingApp app;
    ProcessState state;
    DownloadOptions o = options({"11", "22"});
    o.autoCbz = auto_cbz;
    o.proxy = " socks5://127.0.0.1:1 ";
    ASSERT_TRUE(start_download(app, state, "~/w", o));
    auto events = app.wait_for_count("download_done", 1);
    wait_for_streams();

    fs::path out = w.ws / (auto_cbz ? "library" : "downloads");
    EXPECT_TRUE(fs::is_directory(out / "11")) << auto_cbz;
    auto calls = w.calls();
    ASSERT_EQ(calls.size(), 1u);
    Args expected = download_arguments(o, out);
    EXPECT_EQ(calls[0]["argv"].get<Args>(), expected);
    EXPECT_EQ(calls[0]["cwd"], fs::current_path().string());
    // The proxy reaches the downloader through its settings file, which only the user reads.
    fs::path settings = downloader_settings_file();
    EXPECT_EQ(settings, w.home.path() / ".doujinshi-dl" / "config.json");
    EXPECT_EQ(Json::parse(read_file(settings).value_or("{}")), (Json{{"proxy", "socks5://127.0.0.1:1"}}));
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto logs = payloads(events, "download_log");
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<Json>{"[stderr] warning: slow", "downloading 11", "downloading 22"}));
    EXPECT_EQ(events.back(), (test::Event{"download_done", true}));
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.download_pid);
  }
}

TEST(StartDownload, FailuresAndRefusals) {
  JobsWorkspace w;
  RecordingApp app;
  ProcessState state;
  auto missing = start_download(app, state, "~/w", options());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to start download: No such file or directory (os error 2)");

  w.install_downloader();
  auto bad = start_download(app, state, "~/w", options({"1", "--output=/tmp/elsewhere"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a gallery id: --output=/tmp/elsewhere");
  DownloadOptions split = options();
  split.proxy = "http://a:1\n\"token\": \"x\"";
  auto proxy = start_download(app, state, "~/w", split);
  ASSERT_FALSE(proxy);
  EXPECT_EQ(proxy.error(), "The proxy address can't hold a line break or a control character.");
  EXPECT_TRUE(w.calls().empty());
  EXPECT_FALSE(state.download_pid);

  ScopedEnv status("FAKE_DL_STATUS", "2");
  ASSERT_TRUE(start_download(app, state, "~/w", options()));
  auto events = app.wait_for_count("download_done", 1);
  wait_for_streams();
  EXPECT_EQ(events.back(), (test::Event{"download_done", false}));
  EXPECT_TRUE(payloads(app.events(), "download_log").size() >= 2);
}

// A folder the running download is still filling is neither offered nor packed: packed now,
// the book would stay short for good. Older folders are packed meanwhile.
TEST(StartDownload, PackagingLeavesTheFolderItWritesAlone) {
  JobsWorkspace w;
  w.install_downloader();
  write_text(w.ws / "downloads" / "Old" / "1.jpg", "old page");
  fs::last_write_time(w.ws / "downloads" / "Old", fs::file_time_type::clock::now() - std::chrono::hours(1));
  RecordingApp app;
  ProcessState state;
  const fs::path released = w.home.path() / "released";
  ScopedEnv release("FAKE_RELEASE", released.string());
  ASSERT_TRUE(start_download(app, state, "~/w", options({"11"})));
  app.wait_until([](const test::Events& e) {
    return std::find(e.begin(), e.end(), test::Event{"download_log", "ready"}) != e.end();
  });
  ASSERT_TRUE(fs::exists(w.ws / "downloads" / "11" / "001.jpg"));

  struct Step {
    const char* when;
    Args listed;
    Result<Args> packed;
  } steps[] = {
      {"while it runs", {"Old"}, Args{"Old.cbz"}},
      {"again", {}, fail("11 is still downloading. Package it when the download has finished.")},
  };
  for (const auto& step : steps) {
    auto listed = list_download_folders("~/w", state);
    ASSERT_TRUE(listed) << step.when;
    EXPECT_EQ(*listed, step.listed) << step.when;
    auto packed = package_downloads("~/w", state);
    ASSERT_EQ(bool(packed), bool(step.packed)) << step.when;
    if (packed) EXPECT_EQ(*packed, *step.packed) << step.when;
    else EXPECT_EQ(packed.error(), step.packed.error()) << step.when;
  }
  EXPECT_FALSE(fs::exists(w.ws / "library" / "11.cbz"));

  write_text(released, "");
  app.wait_for_count("download_done", 1);
  wait_for_streams();
  EXPECT_EQ(*list_download_folders("~/w", state), Args{"11"});
  EXPECT_EQ(*package_downloads("~/w", state), Args{"11.cbz"});
}

TEST(StopDownload, StopsTheRecordedRunOnly) {
  JobsWorkspace w;
  w.install_downloader();
  RecordingApp app;
  ProcessState state;
  stop_download(state);  // nothing recorded: nothing happens

  ScopedEnv release("FAKE_RELEASE", (w.home.path() / "never").string());
  ASSERT_TRUE(start_download(app, state, "~/w", options()));
  app.wait_until([](const test::Events& e) {
    return std::find(e.begin(), e.end(), test::Event{"download_log", "ready"}) != e.end();
  });
  {
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.download_pid);
  }
  stop_download(state);
  auto events = app.wait_for_count("download_done", 1);
  wait_for_streams();
  EXPECT_EQ(events.back(), (test::Event{"download_done", false}));
  {
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.download_pid);
  }
  stop_download(state);  // after its end: nothing is signalled, nothing changes
  EXPECT_EQ(app.events().size(), events.size());
}

TEST(InstallPlugins, PipGetsThePackagesAfterItsOptions) {
  JobsWorkspace w;
  test::install(test::kJobFakes / "pip-python", w.system / "venv-downloader" / "bin" / "python");
  RecordingApp app;
  ASSERT_TRUE(install_plugins(app, "~/w", {"doujinshi-dl-gallery", "extra_site[fast]>=2"}));
  auto events = app.wait_for_count("setup_done", 1);
  wait_for_streams();
  std::string python = (w.system / "venv-downloader" / "bin" / "python").string();
  EXPECT_EQ(test::slurp_lines(w.record / "pip-args"),
            (Args{"-m", "pip", "install", "--upgrade", "--", "doujinshi-dl", "doujinshi-dl-gallery", "extra_site[fast]>=2"}));
  auto logs = payloads(events, "setup_log");
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<Json>{"Successfully installed doujinshi-dl", "[stderr] a pip warning"}));
  EXPECT_EQ(events.back(), (test::Event{"setup_done", true}));

  auto bad = install_plugins(app, "~/w", {"ok", "--index-url=http://evil.example"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a package name: --index-url=http://evil.example");
}

TEST(InstallPlugins, WithoutTheEnvironmentPipRunsUnderPython3OnThePath) {
  JobsWorkspace w;
  fs::path bin = w.home.path() / "bin";
  test::install(test::kJobFakes / "pip-python", bin / "python3");
  const char* path = std::getenv("PATH");
  ScopedEnv on_path("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  fs::create_directories(w.system / "venv-downloader");  // there, but without bin/python
  RecordingApp app;
  ASSERT_TRUE(install_plugins(app, "~/w", {}));
  auto events = app.wait_for_count("setup_done", 1);
  wait_for_streams();
  EXPECT_EQ(test::slurp_lines(w.record / "pip-args"), (Args{"-m", "pip", "install", "--upgrade", "--", "doujinshi-dl"}));

  ScopedEnv no_path("PATH", (w.home.path() / "empty").string());
  auto none = install_plugins(app, "~/w", {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("pip failed: ")) << none.error();
}

// Gone, or a zombie waiting for its new parent to reap it: either way nothing of it runs.
bool process_ended(pid_t pid) {
  for (int i = 0; i < 400; ++i) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    auto close = stat->rfind(')');
    if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StartDownload, TheRunEndsWhenTheApplicationIsKilled) {
  // Nothing a run started outlives the application, however it ends: a restart never finds a
  // run that its job queue has forgotten.
  JobsWorkspace w;
  const fs::path pids = w.record / "pids";
  fs::path program = w.system / "venv-downloader" / "bin" / "doujinshi-dl";
  write_text(program, "#!/bin/sh\nexec " + std::string(KOBARIN_TEST_FAKES) + "/proc/leaves-helper.sh wait plain " +
                          pids.string() + "\n");
  fs::permissions(program, fs::perms::owner_all);

  SpawnOptions o;
  o.argv = {KOBARIN_INVOKE_PATH, "start_download",
            Json{{"workspace", w.ws.string()}, {"ids", {"1"}}, {"threads", 1}, {"delay", 0}, {"autoCbz", false},
                 {"retry", 0}, {"exitOnFail", false}, {"timeout", 5}, {"proxy", ""}, {"nameFormat", ""},
                 {"keepAwake", false}}
                .dump()};
  o.out = Stdio::Null;
  o.err = Stdio::Null;
  auto app = spawn(o);
  ASSERT_TRUE(app) << app.error();
  std::string text;
  for (int i = 0; i < 1000 && text.find(' ') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = read_file(pids).value_or("");
  }
  ASSERT_NE(text.find(' '), std::string::npos) << "the downloader never started";
  pid_t downloader = std::stoi(text.substr(0, text.find(' ')));
  pid_t helper = std::stoi(text.substr(text.find(' ') + 1));

  ::kill(app->pid(), SIGKILL);
  ASSERT_TRUE(app->wait());
  EXPECT_TRUE(process_ended(downloader));
  EXPECT_TRUE(process_ended(helper));
}

}  // namespace
}  // namespace kobarin
