// The page's self-updater and relaunch. Checking, downloading and installing block on the
// network or the disk, so each runs on the executor's blocking pool and answers through PageReply,
// which hops to the main thread; the window never waits for them.

#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/settings.h"
#include "core/workspace.h"
#include "shell/config.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/shell.h"
#include "update/install.h"
#include "update/updater.h"
#include "platform/platform.h"

namespace kobarin::shell {
namespace {

constexpr const char* kProgressEvent = "kobarin://update-progress";

std::vector<std::string> read_own_arguments() {
  auto raw = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!raw) return args;
  std::string_view rest = *raw;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return args;
}

// The application's own folder for downloaded updates, under the user's cache folder.
fs::path download_root() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  fs::path cache = xdg && xdg[0] == '/' ? fs::path(xdg) : fs::path(expand_home("~/.cache"));
  return cache / kBundleId / "updates";
}

// The built-in endpoint and key; the window tests, and only they, bring their own server.
Result<update::UpdaterSettings> updater_settings() {
  update::UpdaterSettings out;
  UpdaterConfig config = updater_config();
  static const auto overrides = updater_test_overrides(shell().test_mode);
  if (overrides) {
    config = {overrides->endpoint, overrides->public_key};
    if (!overrides->ca_file.empty()) out.fetch.ca_file = overrides->ca_file;
  }
  if (auto s = check_updater_config(config); !s) return s.take_error();
  auto parsed = parse_update_public_key(config.public_key);
  if (!parsed) return parsed.take_error();
  out.endpoint = std::string(config.endpoint);
  out.key = *parsed;
  out.current_version = app_version();
  out.platform = std::string(update::current_platform());
  out.executable = shell().exe_path;
  out.download_root = download_root();
  return out;
}

update::Updater* the_updater(std::string& error) {
  static Result<update::UpdaterSettings> settings = updater_settings();
  if (!settings) {
    error = settings.error();
    return nullptr;
  }
  static auto* updater = [] {
    auto* u = new update::Updater(*settings);  // lives as long as the process
    // Closing the window, even during a download, leaves no downloaded file behind.
    std::atexit([] {
      std::string ignored;
      if (auto* again = the_updater(ignored)) again->discard_files();
    });
    return u;
  }();
  return updater;
}

// Runs `work` on a thread of its own and answers the page with its result.
void off_the_window(PageReplyPtr reply, std::function<Result<Json>(update::Updater&)> work) {
  std::string error;
  update::Updater* updater = the_updater(error);
  if (!updater) return reply->send(fail(error));
  auto run = [reply, updater, work = std::move(work)] {
    // Downloading, hashing and unpacking give way to the window's own threads; the pool's
    // thread gets its own standing back afterwards.
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int was = getpriority(PRIO_PROCESS, tid);
    const bool known = errno == 0;
    setpriority(PRIO_PROCESS, tid, 10);
    try {
      reply->send(work(*updater));
    } catch (const std::exception& e) {
      reply->send(fail(e.what()));
    } catch (...) {
      reply->send(fail("The updater failed unexpectedly."));
    }
    if (known) setpriority(PRIO_PROCESS, tid, was);
  };
  try {
    shared_executor().spawn_blocking(std::move(run));
  } catch (const std::exception& e) {
    reply->send(fail(std::string("Couldn't start the updater: ") + e.what()));
  }
}

update::Progress progress_to_page() {
  return [](uint64_t received, uint64_t total) {
    emit_shell_event(kProgressEvent, Json{{"received", received}, {"total", total}});
  };
}

Result<Json> download(update::Updater& u) {
  auto release = u.download(progress_to_page());
  if (!release) return release.take_error();
  return update::release_json(*release, app_version());
}

// {canUpdate, reason}: whether this copy can install an update itself, and why not.
Json can_update_json(const update::Updater& u) {
  auto can = u.can_update();
  return Json{{"canUpdate", can.ok()}, {"reason", can.ok() ? Json(nullptr) : Json(can.error())}};
}

Result<Json> install(update::Updater& u) {
  if (auto s = u.install(); !s) return s.take_error();
  return Json(nullptr);
}

}  // namespace

void start_updater() {
  Shell& s = shell();
  s.args = read_own_arguments();
  // Another copy's update must not take away the tree this one runs from; the lock goes with
  // this image (a relaunch execs with every descriptor closed).
  static auto running = update::hold_running_tree(s.exe_path);
  (void)running;
  // The resource folders are found now, at the installed tree's path, before an update can
  // move the tree this image came from.
  (void)s.app.resource_dir();
  // The old tree of an update that just started us, the rest of an interrupted install, and
  // downloads that earlier runs left.
  try {
    shared_executor().spawn_blocking([exe = s.exe_path] {
      if (auto tree = platform::update_tree(exe)) update::remove_install_leftovers(*tree);
      update::clear_stale_downloads(download_root());
    });
  } catch (...) {
    // Cleared at a later start.
  }
}

void add_updater_calls(std::map<std::string, ShellCallFn>& calls) {
  calls["updater.check"] = [](const Json&, PageReplyPtr r) {
    off_the_window(r, [](update::Updater& u) -> Result<Json> {
      auto release = u.check();
      if (!release) return release.take_error();
      if (!*release) return Json(nullptr);
      Json answer = update::release_json(**release, app_version());
      answer.update(can_update_json(u));
      return answer;
    });
  };
  calls["updater.canUpdate"] = [](const Json&, PageReplyPtr r) {
    off_the_window(r, [](update::Updater& u) -> Result<Json> { return can_update_json(u); });
  };
  calls["updater.download"] = [](const Json&, PageReplyPtr r) { off_the_window(r, download); };
  calls["updater.install"] = [](const Json&, PageReplyPtr r) { off_the_window(r, install); };
  calls["updater.downloadAndInstall"] = [](const Json&, PageReplyPtr r) {
    off_the_window(r, [](update::Updater& u) -> Result<Json> {
      if (auto d = download(u); !d) return d;
      return install(u);
    });
  };
  calls["updater.cancel"] = [](const Json&, PageReplyPtr r) {
    std::string error;
    if (auto* u = the_updater(error)) u->cancel();
    r->send(Json(nullptr));
  };
  calls["app.relaunch"] = [](const Json&, PageReplyPtr r) {
    // The path read at start-up, so an installed update starts rather than the old image,
    // with the arguments this copy was started with.
    Shell& s = shell();
    std::vector<char*> argv;
    for (auto& a : s.args) argv.push_back(a.data());
    if (argv.empty()) argv.push_back(s.exe_path.data());
    argv.push_back(nullptr);
    // The new image starts with nothing of this one open but the standard streams: no
    // listening socket, no display connection, no installer's lock.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(s.exe_path.c_str(), argv.data());
    r->send(fail("Couldn't restart: " + os_error_text(errno)));
  };
}

}  // namespace kobarin::shell
