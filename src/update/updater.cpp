/*
 * Carries an update from the manifest to the installed tree in three steps. A check stores the
 * offered release, a download fetches that release into a locked folder and verifies it on the
 * way, and an install passes the kept archive to install_update. The steps share the offer, the
 * kept folder and two busy flags under mutex_, which is let go during network and install work.
 * Download needs an offer from an earlier check and install needs a finished download; otherwise
 * each fails with a message.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "platform/platform.h"
#include "update/install.h"

namespace kobarin::update {
namespace {

constexpr const char* kLockName = ".lock";
constexpr const char* kArchiveName = "update.tar.gz";

// The flock lasts only while its descriptor stays open, so the path and the lock travel together.
struct DownloadFolder {
  fs::path path;
  UniqueFd lock;
};

// A folder of its own for each download, locked for as long as it is kept.
Result<DownloadFolder> make_download_folder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("Couldn't save the update: " + os_error_text(ec));
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, and
  // afterwards it holds the folder's real path.
  std::string pattern = (root / "download-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail("Couldn't save the update: " + os_error_text(errno));
  DownloadFolder out{fs::path(pattern), UniqueFd(::open((fs::path(pattern) / kLockName).c_str(),
                                                        O_RDWR | O_CREAT | O_CLOEXEC, 0600))};
  if (!out.lock.valid() || ::flock(out.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because remove_tree may change it.
    int err = errno;
    remove_tree(out.path);
    return fail("Couldn't save the update: " + os_error_text(err));
  }
  return out;
}

// Refused before any byte is downloaded: a signature that can't be read, of another key, whose
// trusted comment doesn't verify, or made for another release.
Result<Signature> signature_for(const Release& release, const PublicKey& key) {
  auto sig = parse_signature_file(release.signature);
  if (!sig) return sig.take_error();
  // The trusted comment is compared with the release only after its own signature has verified;
  // until then its text proves nothing.
  if (auto s = verify_signature_file(key, *sig); !s) return s.take_error();
  if (auto s = check_trusted_comment(sig->trusted_comment, release.version, release.platform); !s)
    return s.take_error();
  return sig;
}

}  // namespace

Status accept_release(const PublicKey& key, std::string_view signature_file, const fs::path& archive,
                      std::string_view version, std::string_view platform) {
  auto sig = parse_signature_file(signature_file);
  if (!sig) return sig.take_error();
  // verify_file also covers the trusted comment, so it has to pass before the version and platform
  // in that comment count.
  if (auto s = verify_file(key, *sig, archive); !s) return s;
  return check_trusted_comment(sig->trusted_comment, version, platform);
}

// Probes each folder's lock without waiting: a refusal means its owner still runs, so the folder
// stays. A folder with no lock file is kept while younger than a minute: one 20 seconds old stays,
// one 5 minutes old goes. If the root can't be opened, the loop has nothing to visit.
void clear_stale_downloads(const fs::path& download_root) {
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(download_root, ec)) {
    std::error_code e;
    // is_directory follows links, hence the second test: no lock is looked for through a symbolic
    // link.
    if (entry.is_directory(e) && !entry.is_symlink(e)) {
      UniqueFd fd(::open((entry.path() / kLockName).c_str(), O_RDWR | O_CLOEXEC));
      if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running copy's download
      // A folder made this very moment may not have its lock yet.
      if (!fd.valid() && now - entry.last_write_time(e) < std::chrono::minutes(1)) continue;
    }
    remove_tree(entry.path());
  }
}

Json release_json(const Release& release, std::string_view current_version) {
  return Json{{"version", release.version},
              {"currentVersion", std::string(current_version)},
              {"body", release.notes},
              {"date", release.pub_date.empty() ? Json(nullptr) : Json(release.pub_date)}};
}

Updater::~Updater() {
  std::lock_guard lock(mutex_);
  forget_download_locked();
}

// The caller holds mutex_. The folder is removed while its lock is still held, and offered_ stays,
// so the same release can be downloaded again.
void Updater::forget_download_locked() {
  if (folder_) remove_tree(*folder_);
  folder_.reset();
  folder_lock_.reset();
  downloaded_.reset();
}

void Updater::discard_files() {
  std::lock_guard lock(mutex_);
  forget_download_locked();
}

Status Updater::can_update() const {
  auto tree = platform::update_tree(settings_.executable);
  if (!tree) return tree.take_error();
  return {};
}

Result<std::optional<Release>> Updater::check() {
  // Reset at the start, so a cancel made before this call doesn't stop it.
  cancel_check_ = false;
  auto text = fetch_manifest(settings_.endpoint, settings_.fetch, cancel_check_);
  if (!text) return text.take_error();
  std::optional<Release> found;
  // No manifest text, no release for this platform and a release that isn't newer all end as
  // "none", not as an error.
  if (*text) {
    auto release = parse_manifest(**text, settings_.platform);
    if (!release) return release.take_error();
    if (*release) {
      auto newer = is_newer(**release, settings_.current_version);
      if (!newer) return newer.take_error();
      if (*newer) found = std::move(*release);
    }
  }
  // Errors have returned by now, so a failed check leaves the earlier offer in place, while a
  // successful one that found nothing clears it.
  std::lock_guard lock(mutex_);
  offered_ = found;
  return found;
}

Result<Release> Updater::download(const Progress& progress) {
  Release release;
  {
    std::lock_guard lock(mutex_);
    if (!offered_) return fail("There's no update to download. Check for updates first.");
    if (downloading_) return fail("The update is already downloading.");
    if (installing_) return fail("The update is being installed.");
    // The same version and URL reuse the verified archive; if either differs, the old download is
    // dropped below.
    if (downloaded_ && downloaded_->version == offered_->version && downloaded_->url == offered_->url)
      return *downloaded_;
    forget_download_locked();
    release = *offered_;
    downloading_ = true;
    cancel_download_ = false;
  }
  std::optional<DownloadFolder> folder;
  // Each exit from here on must go through finish, or downloading_ would stay set and block later
  // downloads. Success hands the folder and its lock to the object; failure removes the folder, if
  // one was made yet.
  auto finish = [&](Result<Release> r) -> Result<Release> {
    std::lock_guard lock(mutex_);
    downloading_ = false;
    if (r && folder) {
      folder_ = folder->path;
      folder_lock_ = std::move(folder->lock);
      downloaded_ = *r;
    } else if (folder) {
      remove_tree(folder->path);
    }
    return r;
  };
  // Everything that needs no byte of the archive comes first.
  if (auto s = can_update(); !s) return finish(s.take_error());
  auto sig = signature_for(release, settings_.key);
  if (!sig) return finish(sig.take_error());
  const uint64_t ceiling = settings_.max_update_bytes;
  if (release.size && *release.size > ceiling)
    return finish(fail("The update is larger than " + size_text(ceiling) + ", more than any release could be."));
  auto made = make_download_folder(settings_.download_root);
  if (!made) return finish(made.take_error());
  folder = std::move(*made);
  fs::path archive = folder->path / kArchiveName;
  // A stated size is the exact limit; without one the ceiling applies, and the flag tells
  // download_file which of the two it got.
  DownloadLimit limit{release.size ? *release.size : ceiling, release.size.has_value()};
  // The signature is checked on the bytes as they arrive: no second pass over the file, and
  // no copy of it in memory whichever form signed it.
  StreamVerifier verifier(settings_.key, *sig);
  auto on_data = [&](std::string_view bytes) { verifier.update(bytes); };
  if (auto s = download_file(release.url, archive, settings_.fetch, limit, progress, cancel_download_, on_data); !s)
    return finish(s.take_error());
  // Comes before verifier.finish(), so a short file is reported as incomplete and not as a bad
  // signature.
  if (release.size) {
    std::error_code ec;
    if (fs::file_size(archive, ec) != *release.size || ec) return finish(fail("The update's download is incomplete."));
  }
  if (auto s = verifier.finish(); !s) return finish(s.take_error());
  return finish(release);
}

// Takes no mutex, so it never waits for a running call. An install isn't affected.
void Updater::cancel() {
  cancel_check_ = true;
  cancel_download_ = true;
}

Status Updater::install() {
  Release release;
  fs::path archive;
  {
    std::lock_guard lock(mutex_);
    if (!downloaded_ || !folder_) return fail("There's no downloaded update to install.");
    if (installing_) return fail("The update is already being installed.");
    // While this is set, download() and a second install() refuse, which keeps the archive in
    // place although the mutex is released during the install.
    installing_ = true;
    release = *downloaded_;
    archive = *folder_ / kArchiveName;
  }
  auto tree = platform::update_tree(settings_.executable);
  Status result = tree ? install_update(archive, *tree, release.version) : Status(tree.take_error());
  std::lock_guard lock(mutex_);
  installing_ = false;
  // A failed install keeps the verified download for another try.
  if (result) {
    forget_download_locked();
    // The offer goes too, so another download first needs a new check.
    offered_.reset();
  }
  return result;
}

}  // namespace kobarin::update
