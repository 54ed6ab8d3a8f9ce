#include "update/updater.h"

#include <cstdlib>

#include "platform/platform.h"
#include "update/install.h"

namespace kobarin::update {
namespace {

// Without a size in the manifest, no release is this large.
constexpr uint64_t kMaxArchive = 4ull << 30;

Result<fs::path> make_private_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "kobarin-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail("Couldn't save the update: " + os_error_text(errno));
  return fs::path(pattern);
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Refused before any byte is downloaded: a signature that can't be read, of another key, or
// made for another release.
Result<Signature> signature_for(const Release& release, const PublicKey& key) {
  auto sig = parse_signature_file(release.signature);
  if (!sig) return sig.take_error();
  if (sig->key_id != key.key_id) return fail("The update was signed with another key.");
  if (auto s = check_trusted_comment(sig->trusted_comment, release.version, release.platform); !s)
    return s.take_error();
  return sig;
}

}  // namespace

Status accept_release(const PublicKey& key, std::string_view signature_file, const fs::path& archive,
                      std::string_view version, std::string_view platform) {
  auto sig = parse_signature_file(signature_file);
  if (!sig) return sig.take_error();
  if (auto s = verify_file(key, *sig, archive); !s) return s;
  return check_trusted_comment(sig->trusted_comment, version, platform);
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

void Updater::forget_download_locked() {
  if (folder_) remove_folder(*folder_);
  folder_.reset();
  downloaded_.reset();
}

Result<std::optional<Release>> Updater::check() {
  auto text = fetch_manifest(settings_.endpoint, settings_.fetch);
  if (!text) return text.take_error();
  std::optional<Release> found;
  if (*text) {
    auto release = parse_manifest(**text, settings_.platform);
    if (!release) return release.take_error();
    if (*release) {
      auto newer = is_newer(**release, settings_.current_version);
      if (!newer) return newer.take_error();
      if (*newer) found = std::move(*release);
    }
  }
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
    if (downloaded_ && downloaded_->version == offered_->version && downloaded_->url == offered_->url)
      return *downloaded_;
    forget_download_locked();
    release = *offered_;
    downloading_ = true;
    cancel_ = false;
  }
  auto finish = [&](Result<Release> r, std::optional<fs::path> folder) -> Result<Release> {
    std::lock_guard lock(mutex_);
    downloading_ = false;
    if (r && folder) {
      folder_ = folder;
      downloaded_ = *r;
    } else if (folder) {
      remove_folder(*folder);
    }
    return r;
  };
  auto sig = signature_for(release, settings_.key);
  if (!sig) return finish(sig.take_error(), std::nullopt);
  auto folder = make_private_folder();
  if (!folder) return finish(folder.take_error(), std::nullopt);
  fs::path archive = *folder / "update.tar.gz";
  uint64_t limit = release.size ? *release.size : kMaxArchive;
  if (auto s = download_file(release.url, archive, settings_.fetch, limit, progress, cancel_); !s)
    return finish(s.take_error(), *folder);
  if (release.size) {
    std::error_code ec;
    if (fs::file_size(archive, ec) != *release.size || ec)
      return finish(fail("The update's download is incomplete."), *folder);
  }
  if (auto s = accept_release(settings_.key, release.signature, archive, release.version, release.platform); !s)
    return finish(s.take_error(), *folder);
  return finish(release, *folder);
}

void Updater::cancel() { cancel_ = true; }

Status Updater::install() {
  Release release;
  fs::path archive;
  {
    std::lock_guard lock(mutex_);
    if (!downloaded_ || !folder_) return fail("There's no downloaded update to install.");
    if (installing_) return fail("The update is already being installed.");
    installing_ = true;
    release = *downloaded_;
    archive = *folder_ / "update.tar.gz";
  }
  auto tree = platform::update_tree(settings_.executable);
  Status result = tree ? install_update(archive, *tree, release.version) : Status(tree.take_error());
  std::lock_guard lock(mutex_);
  installing_ = false;
  // Installed, or refused for good: either way this download has served.
  if (result || tree) forget_download_locked();
  if (result) offered_.reset();
  return result;
}

}  // namespace kobarin::update
