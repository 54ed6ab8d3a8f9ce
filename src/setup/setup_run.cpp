#include <cstdlib>

#include "core/app.h"
#include "core/paths.h"
#include "core/workspace.h"
#include "proc/proc.h"
#include "setup/setup.h"

namespace kobarin {

namespace {

#if defined(__APPLE__)
#define KOBARIN_DIGEST_TOOL "shasum -a 256"
#else
#define KOBARIN_DIGEST_TOOL "sha256sum"
#endif

// The archive's digest is taken from standard input, so the path never has to be quoted
// into a checksum list.
constexpr const char* kScript =
    "set -e\n"
    "sys=$1 url=$2 sum=$3\n"
    "shift 3\n"
    "py=\"$sys/python/bin/python3\"\n"
    "pin=$(cat \"$sys/python/.pinned-sha256\" 2>/dev/null || true)\n"
    "if [ ! -x \"$py\" ] || [ \"$pin\" != \"$sum\" ]; then\n"
    "  echo '[SETUP] Downloading portable Python...'\n"
    "  mkdir -p \"$sys\"\n"
    "  curl -fsSL -o \"$sys/python.tar.gz\" \"$url\"\n"
    "  got=$(" KOBARIN_DIGEST_TOOL " < \"$sys/python.tar.gz\")\n"
    "  if [ \"${got%% *}\" != \"$sum\" ]; then\n"
    "    echo '[SETUP] ERROR: Python download checksum mismatch'\n"
    "    rm -f \"$sys/python.tar.gz\"\n"
    "    exit 1\n"
    "  fi\n"
    "  rm -rf \"$sys/python\"\n"
    "  tar -xzf \"$sys/python.tar.gz\" -C \"$sys\"\n"
    "  rm -f \"$sys/python.tar.gz\"\n"
    "  printf '%s\\n' \"$sum\" > \"$sys/python/.pinned-sha256\"\n"
    "  echo '[SETUP] Python ready.'\n"
    "fi\n"
    "exec \"$py\" \"$@\"\n";

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A distribution name: letters and digits, with '.', '_' or '-' inside.
std::size_t name_length(std::string_view s) {
  if (s.empty() || !is_alnum(s.front())) return 0;
  std::size_t n = 0;
  while (n < s.size() && (is_alnum(s[n]) || s[n] == '.' || s[n] == '_' || s[n] == '-')) ++n;
  while (n > 0 && !is_alnum(s[n - 1])) --n;
  return n;
}

bool valid_version_clauses(std::string_view s) {
  static constexpr std::string_view kOps[] = {"===", "==", "!=", "<=", ">=", "~=", "<", ">"};
  while (!s.empty()) {
    std::size_t op = 0;
    for (auto o : kOps) {
      if (s.starts_with(o)) {
        op = o.size();
        break;
      }
    }
    if (op == 0) return false;
    s.remove_prefix(op);
    std::size_t v = 0;
    while (v < s.size() && (is_alnum(s[v]) || std::string_view("._*+!-").find(s[v]) != std::string_view::npos)) ++v;
    if (v == 0) return false;
    s.remove_prefix(v);
    if (s.empty()) return true;
    if (s.front() != ',') return false;
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  return true;
}

}  // namespace

const char* const kSetupScript = kScript;

// install_only_stripped CPython 3.10.20 builds of python-build-standalone, release 20260510:
// the addresses and digests as uv's download metadata lists them. Each archive unpacks to
// one folder, `python`, with bin/python3 inside.
#define KOBARIN_RUNTIME_RELEASE "https://github.com/astral-sh/python-build-standalone/releases/download/20260510/"

RuntimeSource runtime_source() {
  const char* url = std::getenv("KOBARIN_RUNTIME_URL");
  const char* sum = std::getenv("KOBARIN_RUNTIME_SHA256");
  if (url && *url && sum && *sum) return {url, sum};
#if defined(__APPLE__) && defined(__aarch64__)
  return {KOBARIN_RUNTIME_RELEASE "cpython-3.10.20%2B20260510-aarch64-apple-darwin-install_only_stripped.tar.gz",
          "36b7364a5cd75e5b8591c4dc6cc30d84d9112b62a2b8199c406d63f2ca2f981f"};
#elif defined(__APPLE__) && defined(__x86_64__)
  return {KOBARIN_RUNTIME_RELEASE "cpython-3.10.20%2B20260510-x86_64-apple-darwin-install_only_stripped.tar.gz",
          "e7ce16965714c05b2cc4515f20cd0c1f8d4fef037bd34daf18d924677f6545b8"};
#elif defined(__linux__) && defined(__x86_64__)
  return {KOBARIN_RUNTIME_RELEASE "cpython-3.10.20%2B20260510-x86_64-unknown-linux-gnu-install_only_stripped.tar.gz",
          "dc734bdd388975c0b093fe730b272af741a2e192475d38bc6845a687b6405922"};
#elif defined(__linux__) && defined(__aarch64__)
  return {KOBARIN_RUNTIME_RELEASE "cpython-3.10.20%2B20260510-aarch64-unknown-linux-gnu-install_only_stripped.tar.gz",
          "9f0becaa10fff71a455dcc9f4343cd784ee506a63d770d87fe92030cb376feee"};
#else
  return {};
#endif
}

Status check_package_spec(std::string_view spec) {
  auto bad = [&] { return fail("Not a package name: " + std::string(spec)); };
  if (spec.empty() || spec.size() > 200) return bad();
  std::string_view rest = spec;
  std::size_t n = name_length(rest);
  if (n == 0) return bad();
  rest.remove_prefix(n);
  if (!rest.empty() && rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return bad();
    std::string_view extras = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    for (;;) {
      std::size_t e = name_length(extras);
      if (e == 0) return bad();
      extras.remove_prefix(e);
      if (extras.empty()) break;
      if (extras.front() != ',') return bad();
      extras.remove_prefix(1);
    }
  }
  if (!valid_version_clauses(rest)) return bad();
  return {};
}

Status check_package_specs(const std::vector<std::string>& specs) {
  for (const auto& s : specs) {
    if (auto ok = check_package_spec(s); !ok) return ok;
  }
  return {};
}

Result<std::vector<std::string>> pip_install_args(const fs::path& python, const std::vector<std::string>& plugins) {
  if (auto ok = check_package_specs(plugins); !ok) return ok.take_error();
  std::vector<std::string> argv = {python.string(), "-m", "pip", "install", "--upgrade", "--", "doujinshi-dl"};
  argv.insert(argv.end(), plugins.begin(), plugins.end());
  return argv;
}

std::vector<std::string> setup_arguments(const fs::path& system, const RuntimeSource& runtime,
                                         const fs::path& setup_program, const std::string& workspace,
                                         const std::vector<std::string>& plugins) {
  std::vector<std::string> args = {"-c",         kSetupScript, "sh",      system.string(), runtime.url,
                                   runtime.sha256, setup_program.string(), "--workspace", workspace,
                                   "--system",   system.string()};
  if (!plugins.empty()) {
    args.push_back("--plugins");
    args.insert(args.end(), plugins.begin(), plugins.end());
  }
  return args;
}

Status setup_workspace(App& app, const std::string& workspace, const std::vector<std::string>& plugins) {
  std::string ws = expand_home(workspace);
  auto engine = engine_dir(app);
  if (!engine || !path_exists(*engine / "setup_downloader.py")) return fail("Cannot find setup_downloader.py");
  // The names end up on pip's command line inside the engine's set-up program.
  if (auto ok = check_package_specs(plugins); !ok) return ok;
  fs::path system = system_dir(ws);
  RuntimeSource runtime = runtime_source();
  if (runtime.url.empty())
    return fail("No portable Python is known for this platform. Set KOBARIN_RUNTIME_URL and KOBARIN_RUNTIME_SHA256.");

  SpawnOptions o;
  o.argv = {"/bin/sh"};
  auto args = setup_arguments(system, runtime, *engine / "setup_downloader.py", ws, plugins);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  // A group of its own, so that what the set-up leaves running ends with it.
  o.own_group = true;
  auto child = spawn(o);
  if (!child) return fail("Failed to start setup: " + child.error());
  stream_process(app, std::move(*child), "setup_log", "setup_done", private_process_state(), ignore_exit);
  return {};
}

}  // namespace kobarin
