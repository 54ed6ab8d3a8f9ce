/*
 * Runs the downloader and plug-in installs as child processes. A download's ids and proxy are
 * checked before anything is created; then the proxy is stored, the program spawned, and its pid
 * and output folder recorded in the shared process state. That record tells packaging which
 * folders are still being written. stream_process takes over the child in both cases, so starting
 * returns without waiting for the end.
 */
#include <algorithm>
#include <csignal>
#include <ctime>
#include <sys/stat.h>

#include "core/app.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workspace.h"
#include "jobs/jobs.h"
#include "proc/proc.h"
#include "setup/setup.h"

namespace kobarin {

namespace {

fs::path downloader_program(const std::string& workspace) {
  return system_dir(workspace) / "venv-downloader" / "bin" / "doujinshi-dl";
}

}  // namespace

Status check_gallery_ids(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    // all_of holds for an empty text, so emptiness is tested apart: "123" passes, "", "12a" and
    // "-5" don't.
    bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return fail("Not a gallery id: " + utf8_lossy(id));
  }
  return {};
}

std::vector<std::string> download_arguments(const DownloadOptions& o, const fs::path& output) {
  std::vector<std::string> args = {"--no-html",
                                   "--threads", std::to_string(o.threads),
                                   "--delay",   std::to_string(o.delay),
                                   "--output",  output.string(),
                                   "--id"};
  // The ids must come straight after `--id`, before any further option.
  args.insert(args.end(), o.ids.begin(), o.ids.end());
  if (o.autoCbz) {
    args.push_back("--cbz");
    args.push_back("--rm-origin-dir");
  }
  args.push_back("--retry");
  args.push_back(std::to_string(o.retry));
  args.push_back("--timeout");
  // At least 5: the default 0 is passed as "5", while 30 stays "30".
  args.push_back(std::to_string(std::max<uint32_t>(o.timeout, 5)));
  if (o.exitOnFail) args.push_back("--exit-on-fail");
  // No `--proxy`: the downloader would only store it and exit, and an address with a password
  // would be on show to every account. It reads the proxy from its settings file instead.
  if (auto format = trim_unicode(o.nameFormat); !format.empty()) {
    args.push_back("--format");
    args.push_back(format);
  }
  return args;
}

Status start_download(App& app, ProcessState& state, const std::string& workspace, const DownloadOptions& options) {
  if (auto ok = check_gallery_ids(options.ids); !ok) return ok;
  if (auto ok = check_proxy(options.proxy); !ok) return ok;
  std::string ws = expand_home(workspace);
  // Finished books go straight to the library; loose pages go to "downloads", where packaging
  // looks for them.
  fs::path output = fs::path(ws) / (options.autoCbz ? "library" : "downloads");
  std::error_code ec;
  fs::create_directories(output, ec);

  SpawnOptions o;
  o.argv = {downloader_program(ws).string()};
  auto args = download_arguments(options, output);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.own_group = true;
  // Stored before the spawn, since the downloader reads this file as it runs. A blank proxy is
  // stored too, so an address from an earlier run doesn't stay in use.
  if (auto s = store_downloader_settings({{"proxy", trim_unicode(options.proxy)}}); !s)
    return fail("Failed to start download: couldn't hand the downloader its proxy: " + s.error());
  // Taken before the downloader starts, so everything it writes is newer.
  std::optional<DownloadTarget> target;
  if (struct stat st {}; ::stat(output.c_str(), &st) == 0) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Device and inode let packaging recognise the folder whatever path leads to it. The time is
    // in nanoseconds, to compare with folder change times: 2 s and 5 ns make 2000000005.
    target = DownloadTarget{st.st_dev, st.st_ino, int64_t(now.tv_sec) * 1000000000 + now.tv_nsec};
  }
  auto child = spawn(o);
  if (!child) return fail("Failed to start download: " + child.error());
  pid_t pid = child->pid();
  {
    // Both are set under one lock, because packaging reads them together and must not pair a new
    // pid with an older run's folder.
    std::lock_guard lock(state.mutex);
    state.download_pid = pid;
    state.download_target = target;
  }
  if (options.keepAwake) keep_awake_while(pid);
  // Comes after the pid is recorded, so that clear_download_pid has the right pid to clear. The
  // child is moved away here, which is why its pid was copied first.
  stream_process(app, std::move(*child), "download_log", "download_done", borrow_process_state(state),
                 clear_download_pid);
  return {};
}

void stop_download(ProcessState& state) {
  // SIGTERM lets the downloader end by itself; kill_run_after then follows up on each pid that was
  // signalled.
  for (pid_t pid : signal_download(state, SIGTERM)) kill_run_after(pid);
}

Status install_plugins(App& app, const std::string& workspace, const std::vector<std::string>& plugins) {
  std::string ws = expand_home(workspace);
  fs::path python = venv_python(system_dir(ws) / "venv-downloader");
  auto argv = pip_install_args(python, plugins);
  if (!argv) return argv.take_error();
  SpawnOptions o;
  o.argv = std::move(*argv);
  // Without the environment's own interpreter, the one the search path finds.
  o.search_path = !python.has_parent_path();
  auto child = spawn(o);
  if (!child) return fail("pip failed: " + child.error());
  // The private state keeps an install out of the download's record, so it never replaces a
  // running download's pid.
  stream_process(app, std::move(*child), "setup_log", "setup_done", private_process_state(), ignore_exit);
  return {};
}

}  // namespace kobarin
