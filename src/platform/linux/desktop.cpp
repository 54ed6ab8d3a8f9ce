/*
 * Hands desktop jobs (opening, revealing, notifying, keeping awake) to command-line tools, and
 * reads the memory size and system name from system files. The functions in freedesktop only build
 * argument lists or parse text they are given; the public functions below them do the file reading
 * and pass the lists to start(). An argument list goes to the tool without a shell command line,
 * so quoting matters only where gdbus parses an argument as a GVariant. The readers fall back step
 * by step and end in a fixed answer, 0 or "Linux".
 */
#include "platform/linux/desktop.h"

#include <charconv>
#include <unistd.h>

#include "core/app.h"
#include "core/text.h"
#include "platform/platform.h"
#include "proc/proc.h"

namespace kobarin::platform {

namespace freedesktop {

// Only the backslash and the single quote get a backslash in front, since the literal is closed by
// a single quote: it's becomes 'it\'s'.
std::string gvariant_string(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// notify-send would read backslash escapes in the body ("C:\new" loses its "\n"); the call
// itself takes the text as it is.
std::vector<std::string> notify_args(const std::string& title, const std::string& body, const std::string& icon) {
  // After the method name the order is that of Notify's parameters. The 0 replaces no earlier
  // notification, "@as []" names the type because an empty array has none to infer, and -1 leaves
  // the display time to the server.
  return {"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
          "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify",
          gvariant_string("Kobarin"), "uint32 0", gvariant_string(icon), gvariant_string(title),
          gvariant_string(body), "@as []", "{'desktop-entry': <'kobarin'>}", "int32 -1"};
}

std::vector<std::string> keep_awake_args(pid_t pid) {
  // tail follows /dev/null, which never grows, so it ends only once the process is gone; the lock
  // goes with it.
  return {"systemd-inhibit", "--what=idle:sleep", "--who=Kobarin", "--why=A job is running", "--mode=block",
          "tail", "--pid=" + std::to_string(pid), "-f", "/dev/null"};
}

std::vector<std::string> open_args(const std::string& target) { return {"xdg-open", target}; }

std::vector<std::string> reveal_args(const std::vector<fs::path>& paths) {
  std::string uris = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) uris += ", ";
    uris += '\'';
    // Goes between the quotes unescaped, which relies on file_uri encoding a quote in the path.
    uris += file_uri(paths[i]);
    uris += '\'';
  }
  uris += "]";
  return {"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
          "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", uris, "''"};
}

std::string file_uri(const fs::path& path) { return "file://" + percent_encode_path(path.native()); }

std::optional<uint64_t> parse_meminfo(std::string_view meminfo) {
  std::size_t start = 0;
  while (start < meminfo.size()) {
    std::size_t lf = meminfo.find('\n', start);
    std::string_view line = meminfo.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.starts_with("MemTotal:")) {
      // from_chars skips no leading blanks, so they are trimmed first. "MemTotal:   2048 kB"
      // leaves "2048 kB", then 2048 and "kB", and returns 2097152.
      std::string_view rest = trim_ascii(line.substr(9));
      uint64_t kib = 0;
      auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
      if (ec != std::errc() || trim_ascii(std::string_view(end, rest.data() + rest.size() - end)) != "kB")
        return std::nullopt;
      return kib * 1024;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

namespace {

// A value of os-release: shell-like, optionally in single or double quotes, with backslash
// escapes inside double quotes.
std::string os_release_value(std::string_view v) {
  v = trim_ascii(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // A backslash at the very end has nothing to escape and is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

// A key given twice keeps its last value. An empty PRETTY_NAME counts as missing; NAME=Foo with
// VERSION_ID=12 then gives "Foo 12".
std::optional<std::string> parse_os_release(std::string_view text) {
  std::optional<std::string> pretty, name, version;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    auto eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = trim_ascii(line.substr(0, eq));
      std::string value = os_release_value(line.substr(eq + 1));
      if (key == "PRETTY_NAME") pretty = value;
      else if (key == "NAME") name = value;
      else if (key == "VERSION_ID") version = value;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (pretty && !pretty->empty()) return pretty;
  if (name && !name->empty()) return version && !version->empty() ? *name + " " + *version : *name;
  return std::nullopt;
}

}  // namespace freedesktop

namespace {

// on_end gets false when the tool can't even be spawned, so callers handle that like a failed run.
void start(std::vector<std::string> argv, std::function<void(bool)> on_end = {}) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.search_path = true;
  o.in = Stdio::Null;
  o.out = Stdio::Null;
  o.err = Stdio::Null;
  auto child = spawn(o);
  if (!child) {
    if (on_end) on_end(false);
    return;
  }
  child->let_run(std::move(on_end));
}

// xdg-open reads a leading '-' as an option; a relative path is made to start with "./".
std::string openable(const fs::path& path) {
  std::string p = path.string();
  if (!p.empty() && p.front() == '-') p.insert(0, "./");
  return p;
}

}  // namespace

void open_path(const fs::path& path) { start(freedesktop::open_args(openable(path))); }

void open_url(const std::string& url) {
  // Unlike a path, a URL can't take "./" in front, so one that looks like an option is dropped.
  if (url.empty() || url.front() == '-') return;
  start(freedesktop::open_args(url));
}

void reveal_paths(const std::vector<fs::path>& paths) {
  if (paths.empty()) return;
  // Without a file manager that answers the call, the folder of the first item opens.
  fs::path folder = paths.front().parent_path();
  // The folder is captured by value because the callback may run after this function has returned.
  // The second start has no callback, so the fallback is tried once.
  start(freedesktop::reveal_args(paths), [folder](bool ok) {
    if (!ok && !folder.empty()) start(freedesktop::open_args(openable(folder)));
  });
}

namespace {

// The installed 48 x 48 icon (share/icons beside share/kobarin) as a file:// URI, so the
// notification shows it even where the tree is not in the icon theme's search path; else the
// theme's name for it.
std::string notification_icon() {
  // Worked out at the first notification and kept for the life of the process.
  static const std::string icon = [] {
    if (auto resources = installed_resource_dir()) {
      fs::path png = resources->parent_path() / "icons" / "hicolor" / "48x48" / "apps" / "kobarin.png";
      if (path_exists(png)) return freedesktop::file_uri(png);
    }
    return std::string("kobarin");
  }();
  return icon;
}

}  // namespace

void notify(const std::string& title, const std::string& body) {
  start(freedesktop::notify_args(title, body, notification_icon()));
}

void keep_awake_while(pid_t pid) {
  if (pid > 0) start(freedesktop::keep_awake_args(pid));
}

uint64_t installed_memory_bytes() {
  if (auto text = read_file("/proc/meminfo")) {
    if (auto bytes = freedesktop::parse_meminfo(*text)) return *bytes;
  }
  // sysconf gives -1 on failure, hence the sign check before the casts; the product is taken in 64
  // bits.
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
  return 0;
}

std::string os_version() {
  // The file in /etc takes precedence; the second is tried when the first can't be read or yields
  // no name.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_file(file)) {
      if (auto v = freedesktop::parse_os_release(*text)) return *v;
    }
  }
  return "Linux";
}

}  // namespace kobarin::platform
