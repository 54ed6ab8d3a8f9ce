#include "shell/gtk/shell.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/executor.h"
#include "core/settings.h"
#include "proc/proc.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/gtk/internal.h"

namespace kobarin::shell {

Shell& shell() {
  static Shell* instance = new Shell;  // lives until the process ends; threads may still use it
  return *instance;
}

bool on_main_thread() { return std::this_thread::get_id() == shell().main_thread; }

void run_on_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(data);
        try {
          (*f)();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// What the window needs that is worth checking before it opens: every packed file inflates,
// and the updater's settings are usable.
struct Context {
  std::string error;
};

void* build_context(void* out) {
  auto* ctx = static_cast<Context*>(out);
  try {
    for (const auto& asset : packed_assets()) {
      auto a = find_asset(asset.key);
      if (!a) {
        ctx->error = a.error();
        return nullptr;
      }
    }
    if (auto s = check_updater_config(updater_config()); !s) ctx->error = s.error();
  } catch (const std::exception& e) {
    ctx->error = e.what();
  } catch (...) {
    ctx->error = "unknown failure";
  }
  return nullptr;
}

void build_context_on_big_stack() {
  constexpr size_t kStack = 8u * 1024 * 1024;
  Context ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context, &ctx);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!ctx.error.empty()) {
    std::fprintf(stderr, "error while running kobarin application: the generated application context "
                         "failed during its creation: %s\n", ctx.error.c_str());
    std::exit(101);
  }
}

// With no GPU render node, the GL the web engine would paint with is a software rasteriser
// (llvmpipe). The engine's own CPU painter is faster than painting through it, and keeps its
// tiles in plain memory instead of software textures and their caches (a 10,000-book library
// scrolled: half the frame time, 160 MiB less). A choice already made in the environment stands.
// Called before the web process starts, which reads it from the environment it inherits.
void paint_on_cpu_without_gpu() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// The web process's allocator. Its threads that use glibc's malloc (painting, decoding) make
// and free many large blocks while the page scrolls; once one large block was freed, malloc
// serves the next ones from its arenas, which then keep the freed memory (a 10,000-book
// library listed and its grid scrolled: some 20 to 30 MiB more at the end). A fixed
// threshold gives every block above 64 KiB a mapping of its own, handed back to the system
// when freed. The web processes read it from the environment they inherit, so it is set
// before any thread starts; the children started through proc get the variable as it was.
// A threshold the environment already sets stands.
void give_large_blocks_back_in_web_process() {
  constexpr const char* kName = "GLIBC_TUNABLES";
  const char* had = std::getenv(kName);
  std::string was = had ? had : "";
  if (was.find("glibc.malloc.mmap_threshold=") != std::string::npos) return;
  kobarin::keep_for_children(kName, had ? std::optional<std::string>(was) : std::nullopt);
  std::string now = (was.empty() ? "" : was + ":") + "glibc.malloc.mmap_threshold=65536";
  g_setenv(kName, now.c_str(), TRUE);
}

// The web process's memory budget. Scrolling a large grid frees as much as it takes, but the
// engine keeps the freed memory for itself; past the conservative mark it hands it back (and
// drops caches nothing on screen uses). The strict mark, which also throws away compiled
// script and decoded pictures in use, is for real excess only, and the process is never killed.
constexpr unsigned kWebMemoryLimitMb = 1024;
constexpr double kWebMemoryConservative = 0.25;
constexpr double kWebMemoryStrict = 0.75;
constexpr double kWebMemoryPollSeconds = 5;

WebKitWebContext* new_context() {
  // The page keeps nothing in the web view's own storage, so the view needs none on disk.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebMemoryConservative);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebMemoryStrict);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  return context;
}

std::string resolve_exe_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<size_t>(n));
  return path;
}

}  // namespace

int run() {
  give_large_blocks_back_in_web_process();
  Shell& s = shell();
  s.main_thread = std::this_thread::get_id();
  s.exe_path = resolve_exe_path();
  set_up_gio_types();
  gtk_init(nullptr, nullptr);
  g_set_prgname("kobarin");
  g_set_application_name(std::string(kProductName).c_str());
  follow_desktop_color_scheme();

  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  s.automation = inspector && *inspector;
  const char* test = std::getenv("KOBARIN_TEST_COMMANDS");
  s.test_mode = s.automation && test && std::strcmp(test, "1") == 0;

  s.table = std::make_unique<CommandTable>(s.app, *s.state, shared_executor());

  paint_on_cpu_without_gpu();
  s.context = new_context();
  // One page that is never navigated away from: a cache of decoded pictures and past pages only
  // grows with every cover scrolled past, and each picture is cheap to ask the page server again.
  webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(s.context);
  register_all_commands(*s.table);
  if (s.test_mode) register_test_commands(*s.table);
  // The page's first list of the library waits for its scan, which for a large library takes
  // longer than the window and the page take to come up: the last workspace's library is read
  // meanwhile, and that list takes it unless something in the library changed since.
  try {
    shared_executor().spawn_blocking([] {
      if (auto config = bootstrap()) read_library_ahead(config->workspacePath, test_read_ahead_progress());
    });
  } catch (...) {
    // No thread to spare: the first list scans the library itself.
  }
  if (s.automation) enable_automation(s.context);

  build_context_on_big_stack();

  s.view = create_bridged_view(s.automation, false);
  watch_file_drops(s.view);
  reload_when_page_dies(s.view);
  s.window = create_main_window(s.view);
  webkit_web_view_load_uri(s.view, std::string(kStartPage).c_str());
  gtk_widget_show_all(s.window);
  start_updater();
  gtk_main();
  return 0;
}

}  // namespace kobarin::shell
