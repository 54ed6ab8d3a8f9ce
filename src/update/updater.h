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
#include "update/fetch.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace kobarin::update {

struct UpdaterSettings {
  std::string endpoint;
  PublicKey key;
  FetchOptions fetch;
  std::string current_version;
  std::string platform;
  fs::path executable;  // the running executable's path, read at start-up
};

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
  // Downloads and verifies the release the last check found; a download already done is kept.
  Result<Release> download(const Progress& progress);
  // Abandons a download under way: it fails with kDownloadCancelled and leaves no file.
  void cancel();
  // Installs the downloaded release in place of the running tree.
  Status install();

 private:
  void forget_download_locked();

  const UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<Release> offered_;
  std::optional<fs::path> folder_;  // the downloaded, verified archive's private folder
  std::optional<Release> downloaded_;
  bool downloading_ = false;
  bool installing_ = false;
  std::atomic<bool> cancel_{false};
};

}  // namespace kobarin::update
