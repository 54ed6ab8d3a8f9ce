#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"
#include "core/workspace.h"
#include "library/book_files.h"
#include "platform/platform.h"

namespace kobarin {

namespace {

enum class Placed { Copied, NameTaken };

bool ends_with_cbz(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".cbz";
}

bool regular_file_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool name_taken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

Status copy_fd(int from, int to) {
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      done += static_cast<std::size_t>(w);
    }
  }
}

constexpr std::string_view kPartPrefix = ".kobarin-import-", kPartSuffix = ".part";

fs::path part_name(const fs::path& folder, uint64_t n) {
  return folder / (std::string(kPartPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n) +
                   std::string(kPartSuffix));
}

// The copy a killed import left behind: its process is gone, and no later import takes over
// its name. Errors are ignored; a file that stays is only space.
void remove_dead_parts(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kPartPrefix) || !name.ends_with(kPartSuffix)) continue;
    std::string_view rest = std::string_view(name).substr(kPartPrefix.size());
    rest.remove_suffix(kPartSuffix.size());
    auto dash = rest.find('-');
    std::string_view pid = rest.substr(0, dash), n = dash == rest.npos ? "" : rest.substr(dash + 1);
    auto digits = [](std::string_view t) {
      return !t.empty() && t.size() < 10 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid) || !digits(n)) continue;
    if (std::stol(std::string(pid)) == ::getpid() || ::kill(std::stoi(std::string(pid)), 0) == 0 || errno != ESRCH) continue;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) ::unlink(it->path().c_str());
  }
}

// The copy is made under a hidden temporary name in the target folder (which no scan takes
// for a book) and only then given its name, without replacing anything: a failed or
// interrupted copy never leaves a partial book that a later import would skip.
Result<Placed> copy_in(const fs::path& source, const fs::path& folder, const std::string& name) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(os_error_text(errno));
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int out = -1;
  for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
    tmp = part_name(folder, rng() % 1000000000);
    out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(os_error_text(err));
  }
  Status copied = copy_fd(in, out);
  ::close(in);
  // The colour tags come along, as a copy in the file manager keeps them. A folder whose file
  // system keeps no attributes takes the book without them.
  if (copied)
    if (auto tags = platform::read_tag_attribute(source.string()); tags && *tags)
      (void)platform::write_tag_attribute(tmp, **tags);
  if (copied && ::fsync(out) != 0) copied = fail(os_error_text(errno));
  if (::close(out) != 0 && copied) copied = fail(os_error_text(errno));
  if (!copied) {
    ::unlink(tmp.c_str());
    return copied.take_error();
  }
  Status placed = platform::rename_no_replace(tmp, folder / name);
  if (!placed) {
    bool taken = name_taken(folder / name);
    ::unlink(tmp.c_str());
    if (taken) return Placed::NameTaken;
    return placed.take_error();
  }
  return Placed::Copied;
}

}  // namespace

Json to_json(const ImportResult& r) { return Json::array({r.added, r.skipped}); }

Result<ImportResult> import_books(const std::string& workspace, const std::vector<std::string>& paths) {
  const fs::path ws = expand_home(workspace);
  ImportResult result;
  std::set<std::string> cleared;
  for (const auto& p : paths) {
    const fs::path path(p);
    const std::string name = path.filename().string();
    if (!check_file_name(name) || !is_valid_utf8(name)) continue;
    if (!regular_file_followed(path)) continue;
    if (!ends_with_cbz(name)) continue;
    const fs::path folder = ws / (name.find("[EN (AI)]") != std::string::npos ? "translated" : "library");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec));
    if (cleared.insert(folder.string()).second) remove_dead_parts(folder);
    if (name_taken(folder / name)) {
      result.skipped.push_back(name);
      continue;
    }
    auto placed = copy_in(path, folder, name);
    if (!placed) return fail("Couldn't copy " + name + ": " + placed.error());
    (*placed == Placed::Copied ? result.added : result.skipped).push_back(name);
  }
  return result;
}

}  // namespace kobarin
