#pragma once
// The self-updater: asks the update endpoint for the manifest, downloads the release it offers
// to this platform into a private folder, accepts it only when its minisign signature verifies
// against the configured key and names that release, and installs it in place of the running
// tree. Every call blocks; the window runs them on threads of their own.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "proc/proc.h"
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace kobarin::update {

// No release is larger, whatever a manifest says: a forged or replayed offer costs at most this
// much disk and time before it is refused.
inline constexpr uint64_t kMaxUpdateBytes = 512ull << 20;

struct UpdaterSettings {
  std::string endpoint;
  PublicKey key;
  FetchOptions fetch;
  std::string current_version;
  std::string platform;
  fs::path executable;     // the running executable's path, read at start-up
  fs::path download_root;  // the application's own folder for downloads (see clear_stale_downloads)
  uint64_t max_update_bytes = kMaxUpdateBytes;
};

// Removes what earlier runs left in `download_root` (a download a killed copy didn't finish or
// never installed), except the download of a copy still running.
void clear_stale_downloads(const fs::path& download_root);

// Everything a downloaded archive must pass: its signature file reads, names our key, both of
// its signatures verify, and its trusted comment names exactly this version and platform.
Status accept_release(const PublicKey& key, std::string_view signature_file, const fs::path& archive,
                      std::string_view version, std::string_view platform);

// {version, currentVersion, body, date}: what the page shows of a release.
Json release_json(const Release& release, std::string_view current_version);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  ~Updater();

  // The newer release the server offers, or none.
  Result<std::optional<Release>> check();
  // Whether this copy can replace its own installed tree, or why not; asked before anything
  // is downloaded.
  Status can_update() const;
  // Downloads and verifies the release the last check found; a download already done is kept.
  Result<Release> download(const Progress& progress);
  // Abandons a check or a download under way: it fails with kCheckCancelled or
  // kDownloadCancelled, and leaves no file.
  void cancel();
  // Installs the downloaded release in place of the running tree. A failed install keeps the
  // download, so it can be tried again.
  Status install();
  // Removes the downloaded files now (the application is closing).
  void discard_files();

 private:
  void forget_download_locked();

  const UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<Release> offered_;
  std::optional<fs::path> folder_;  // the downloaded, verified archive's private folder
  UniqueFd folder_lock_;            // tells other copies' clean-up that the folder is in use
  std::optional<Release> downloaded_;
  bool downloading_ = false;
  bool installing_ = false;
  std::atomic<bool> cancel_check_{false};
  std::atomic<bool> cancel_download_{false};
};

}  // namespace kobarin::update
