#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/app.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workspace.h"
#include "setup/setup.h"

namespace kobarin {

namespace {

// The file's text, or none when it can't be read or isn't UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto r = read_file(path);
  if (!r || !is_valid_utf8(*r)) return std::nullopt;
  return std::move(*r);
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A name beside `target` for the next version of it, free of leftovers of an earlier try.
fs::path staging_path(const fs::path& target, const char* what) {
  fs::path p = target.parent_path() / ("." + target.filename().string() + "." + what + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(p, ec);
  return p;
}

// Swaps two existing entries in one step where the system can; otherwise moves the old
// one aside first. Either way `target` ends up as the new tree and `staged` as the old one.
Status swap_into_place(const fs::path& staged, const fs::path& target) {
  if (exchange_paths(staged, target)) return {};
  fs::path aside = staging_path(target, "old");
  if (::rename(target.c_str(), aside.c_str()) != 0) return fail(os_error_text(errno));
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::rename(aside.c_str(), target.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(aside.c_str(), staged.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
  return {};
}

// Puts a copy of `source` at `target` without ever leaving a partial copy there: the copy
// is made beside it and only a whole one takes its place.
Status replace_with_copy(const fs::path& source, const fs::path& target, bool tree) {
  fs::path staged = staging_path(target, "new");
  std::error_code ec;
  Status copied;
  if (tree) {
    copied = copy_dir(source, staged);
  } else if (!fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec)) {
    copied = fail(os_error_text(ec));
  }
  if (!copied) {
    fs::remove_all(staged, ec);
    return copied;
  }
  Status placed;
  if (!exists_no_follow(target)) {
    if (::rename(staged.c_str(), target.c_str()) != 0) placed = fail(os_error_text(errno));
  } else if (!tree) {
    if (::rename(staged.c_str(), target.c_str()) != 0) placed = fail(os_error_text(errno));
  } else {
    placed = swap_into_place(staged, target);
  }
  fs::remove_all(staged, ec);
  return placed;
}

void refresh_engine_copies(const App& app, const fs::path& system) {
  std::string version = app.version();
  if (!path_exists(system / "batch_translate.py")) return;
  auto recorded = read_file(system / ".app-version");
  if (recorded && *recorded == version) return;
  auto engine = engine_dir(app);
  if (!engine) return;

  bool all_copied = static_cast<bool>(replace_with_copy(*engine / "batch_translate.py", system / "batch_translate.py", false));
  for (const char* name : {"config", "mit_hooks", "fonts"}) {
    if (!all_copied) break;
    all_copied = static_cast<bool>(replace_with_copy(*engine / name, system / name, true));
  }
  std::error_code ec;
  fs::remove(system / "stats.csv", ec);
  if (all_copied) (void)write_file_atomic(system / ".app-version", version);
}

}  // namespace

Json to_json(const SetupStatus& s) {
  Json j = Json::object();
  j["python"] = s.python;
  j["translator"] = s.translator;
  j["downloader"] = s.downloader;
  j["mitCommit"] = json_or_null(s.mitCommit);
  j["outdated"] = s.outdated;
  return j;
}

Status copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(os_error_text(ec));
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail(os_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(os_error_text(ec));
    const auto& entry = *it;
    bool is_dir = entry.is_directory(ec);
    if (ec) return fail(os_error_text(ec));
    fs::path target = to / entry.path().filename();
    if (is_dir) {
      if (auto s = copy_dir(entry.path(), target); !s) return s;
    } else if (!fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec) || ec) {
      return fail(os_error_text(ec));
    }
  }
  if (ec) return fail(os_error_text(ec));
  return {};
}

std::optional<std::string> expected_mit_commit(std::string_view text) {
  constexpr std::string_view kPrefix = "MIT_COMMIT = \"";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kPrefix)) {
      line.remove_prefix(kPrefix.size());
      while (line.ends_with('"')) line.remove_suffix(1);
      return std::string(line);
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

SetupStatus check_setup(const App& app, const std::string& workspace) {
  std::string ws = expand_home(workspace);
  fs::path system = system_dir(ws);
  SetupStatus s;
  s.translator = path_exists(system / "venv-translator" / "bin" / "python");
  if (s.translator) refresh_engine_copies(app, system);
  s.python = path_exists(system / "python" / "bin" / "python3");
  s.downloader = path_exists(system / "venv-downloader" / "bin" / "doujinshi-dl");
  if (auto pinned = read_text(system / "manga-image-translator" / ".pinned-commit")) s.mitCommit = trim_unicode(*pinned);

  auto engine = engine_dir(app);
  if (s.translator && engine) {
    auto shipped_lock = read_file(*engine / "requirements-translator.lock.txt");
    auto installed_lock = read_file(system / "requirements-translator.lock.txt");
    bool locks_differ = shipped_lock && installed_lock && *shipped_lock != *installed_lock;
    std::optional<std::string> expected;
    if (auto program = read_text(*engine / "setup_downloader.py")) expected = expected_mit_commit(*program);
    bool commits_differ = expected && s.mitCommit && *expected != *s.mitCommit;
    s.outdated = locks_differ || commits_differ;
  }
  return s;
}

}  // namespace kobarin
