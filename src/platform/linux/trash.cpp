#include "platform/linux/trash.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kobarin::platform {

namespace linux_trash {

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string{};
}

fs::path user_home() {
  std::string home = env_text("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// A folder of ours: made with 0700 when missing; an existing one must be a real folder
// (never a link that could point the Trash somewhere else).
// The user may have linked their own Trash elsewhere on purpose; `follow` allows that.
Status ensure_private_dir(const fs::path& dir, bool follow = false) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st {};
  if ((follow ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return {};
}

bool owned_real_dir(const fs::path& dir, uid_t uid) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// "A.cbz", "A.2.cbz", "A.3.cbz", ... The .trashinfo name adds ten bytes, so a long name is
// shortened (at a character boundary) until both fit in one file-name component.
std::string candidate_name(const fs::path& name, int n) {
  constexpr std::size_t kNameMax = 255, kInfoSuffix = 10;  // ".trashinfo"
  std::string stem = name.stem().string(), ext = name.extension().string();
  std::string tail = (n == 1 ? std::string{} : "." + std::to_string(n)) + ext;
  if (stem.size() + tail.size() + kInfoSuffix > kNameMax) {
    if (tail.size() + kInfoSuffix + 1 > kNameMax) tail = n == 1 ? std::string{} : "." + std::to_string(n);
    std::size_t keep = kNameMax - kInfoSuffix - tail.size();
    if (keep < stem.size()) {
      while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
      stem.resize(keep);
    }
  }
  return stem + tail;
}

}  // namespace

fs::path home_trash() {
  std::string data = env_text("XDG_DATA_HOME");
  fs::path base = (!data.empty() && data.front() == '/') ? fs::path(data) : user_home() / ".local/share";
  return base / "Trash";
}

std::string encode_path(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string trashinfo_text(const fs::path& original, std::time_t deleted) {
  std::tm tm{};
  ::localtime_r(&deleted, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  return "[Trash Info]\nPath=" + encode_path(original.native()) + "\nDeletionDate=" + date + "\n";
}

Result<fs::path> volume_top(const fs::path& dir) {
  std::error_code ec;
  fs::path cur = fs::canonical(dir, ec);
  if (ec) return fail(os_error_text(ec));
  struct stat st {};
  if (::stat(cur.c_str(), &st) != 0) return fail(os_error_text(errno));
  while (cur.has_relative_path()) {
    fs::path up = cur.parent_path();
    struct stat ust {};
    if (::stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
    cur = up;
  }
  return cur;
}

Result<fs::path> volume_trash(const fs::path& topdir, uid_t uid) {
  const std::string id = std::to_string(uid);
  // An administrator's shared .Trash counts only when it is a real sticky folder; anything
  // else there could be a trap laid by another user.
  fs::path shared = topdir / ".Trash";
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    fs::path mine = shared / id;
    if (ensure_private_dir(mine) && owned_real_dir(mine, uid) && prepare_trash(mine)) return mine;
  }
  fs::path own = topdir / (".Trash-" + id);
  if (auto s = ensure_private_dir(own); !s) return s.take_error();
  if (!owned_real_dir(own, uid)) return fail(os_error_text(EPERM));
  if (auto s = prepare_trash(own); !s) return s.take_error();
  return own;
}

Status prepare_trash(const fs::path& trash, bool follow_links) {
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);
  if (ec) return fail(os_error_text(ec));
  for (const fs::path& d : {trash, trash / "files", trash / "info"})
    if (auto s = ensure_private_dir(d, follow_links); !s) return s;
  return {};
}

Result<fs::path> move_into(const fs::path& trash, const fs::path& item, std::time_t deleted) {
  return move_into(trash, item, deleted, item, {});
}

Result<fs::path> move_into(const fs::path& trash, const fs::path& item, std::time_t deleted,
                           const fs::path& original, const fs::path& topdir) {
  const fs::path name = original.filename();
  if (name.empty() || name == "." || name == ".." || item.filename().empty()) return fail(os_error_text(EINVAL));
  fs::path recorded = original;
  if (!topdir.empty()) {
    fs::path rel = original.lexically_relative(topdir);
    if (!rel.empty() && *rel.begin() != "..") recorded = rel;
  }
  const std::string info_text = trashinfo_text(recorded, deleted);
  for (int n = 1; n <= 10000; ++n) {
    const std::string cand = candidate_name(name, n);
    // The .trashinfo is claimed first, with O_EXCL: it is what reserves the name.
    fs::path info = trash / "info" / (cand + ".trashinfo");
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    Status wrote = write_all(fd, info_text);
    if (wrote && ::fsync(fd) != 0) wrote = fail(os_error_text(errno));
    ::close(fd);
    if (!wrote) {
      ::unlink(info.c_str());
      return wrote.take_error();
    }
    fs::path target = trash / "files" / cand;
    Status moved = rename_no_replace(item, target);
    if (moved) return target;
    ::unlink(info.c_str());
    // A leftover in files/ without its info: try the next name.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;
    return moved.take_error();
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace linux_trash

namespace {

bool same_device(const fs::path& a, dev_t dev) {
  struct stat st {};
  return ::stat(a.c_str(), &st) == 0 && st.st_dev == dev;
}

}  // namespace

Result<std::optional<fs::path>> move_to_trash(const fs::path& item) { return move_to_trash_as(item, item); }

Result<std::optional<fs::path>> move_to_trash_as(const fs::path& item_in, const fs::path& original_in) {
  std::error_code ec;
  fs::path item = fs::absolute(item_in, ec).lexically_normal();
  if (ec) return fail(os_error_text(ec));
  fs::path original = fs::absolute(original_in, ec).lexically_normal();
  if (ec) return fail(os_error_text(ec));
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return fail(os_error_text(errno));

  // Only a rename ever moves the item: a Trash on its own volume, or no Trash at all.
  fs::path trash = linux_trash::home_trash(), topdir;
  if (auto s = linux_trash::prepare_trash(trash, true); !s || !same_device(trash, st.st_dev)) {
    auto top = linux_trash::volume_top(item.parent_path());
    if (!top) return top.take_error();
    auto vt = linux_trash::volume_trash(*top, ::getuid());
    if (!vt) return vt.take_error();
    trash = *vt;
    if (!same_device(trash, st.st_dev)) return fail(os_error_text(EXDEV));
    topdir = *top;
    // The top folder was found through links resolved; the recorded path must name it so too.
    if (auto real = fs::canonical(original.parent_path(), ec); !ec) original = real / original.filename();
  }
  auto moved = linux_trash::move_into(trash, item, std::time(nullptr), original, topdir);
  if (!moved) return moved.take_error();
  return std::optional<fs::path>{*moved};
}

bool is_in_trash(const fs::path& path_in) {
  if (!path_in.is_absolute()) return false;
  const fs::path path = path_in.lexically_normal();
  if (path != path_in || path.filename().empty()) return false;
  const fs::path files = path.parent_path();
  if (files.filename() != "files") return false;
  const fs::path trash = files.parent_path();
  const uid_t uid = ::getuid();
  const std::string id = std::to_string(uid);
  // A volume's Trash counts only where the rules put it, at the top of the volume that holds
  // it, as a real folder of ours (in a real sticky .Trash for the shared form): a folder named
  // like one anywhere else is anybody's, and what it holds is no book of ours to put back.
  std::optional<fs::path> top;
  if (trash.filename() == ".Trash-" + id) top = trash.parent_path();
  if (trash.filename() == id && trash.parent_path().filename() == ".Trash") {
    struct stat st {};
    const fs::path shared = trash.parent_path();
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) top = shared.parent_path();
  }
  if (top) {
    if (!linux_trash::owned_real_dir(trash, uid) || !linux_trash::owned_real_dir(files, uid)) return false;
    auto volume = linux_trash::volume_top(files);
    std::error_code ec;
    return volume && *volume == fs::canonical(*top, ec) && !ec;
  }
  std::error_code ec1, ec2;
  fs::path home = fs::weakly_canonical(linux_trash::home_trash(), ec1);
  fs::path here = fs::weakly_canonical(trash, ec2);
  return !ec1 && !ec2 && home == here;
}

void forget_trashed(const fs::path& trashed) {
  if (!is_in_trash(trashed)) return;
  fs::path info = trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
  ::unlink(info.c_str());
}

}  // namespace kobarin::platform
