#pragma once
// The updater's own HTTPS requests (libcurl): the manifest, and the archive to a file. Plain
// HTTP is refused, redirects included; every call blocks, so callers run it off the window.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin::update {

struct FetchOptions {
  // Certificates to trust instead of the system's (tests with a certificate of their own).
  std::optional<std::string> ca_file;
  long connect_timeout_s = 30;
  // A transfer slower than `low_speed_bytes` a second for `low_speed_s` seconds is given up, so
  // a server that trickles bytes can't hold a check or a download for days.
  long low_speed_bytes = 1024;
  long low_speed_s = 30;
  // The longest a whole manifest request, and a whole download, may take.
  long manifest_timeout_s = 60;
  long download_timeout_s = 2 * 60 * 60;
};

inline constexpr const char* kCheckCancelled = "The check for updates was cancelled.";

// The manifest's text, or none when the server answers 204 (no update). Ends early with
// kCheckCancelled once `cancel` becomes true.
Result<std::optional<std::string>> fetch_manifest(const std::string& url, const FetchOptions& options,
                                                  const std::atomic<bool>& cancel);

// Called now and then with the bytes received and the total (0 when the server didn't say).
using Progress = std::function<void(uint64_t received, uint64_t total)>;

inline constexpr const char* kDownloadCancelled = "The download was cancelled.";

// How much a download may bring: the length the manifest gave (which it must then be), or
// at most the ceiling that no manifest can raise.
struct DownloadLimit {
  uint64_t max_bytes = 0;
  bool exact = false;  // max_bytes is the length the manifest gave
};

// Every piece of the body as it arrives, before it is written.
using DataSink = std::function<void(std::string_view bytes)>;

// Writes the answer's body to `target` (created, never replaced); on any failure, and when
// `cancel` becomes true, removes what it wrote. Stops as soon as the bytes pass the limit.
Status download_file(const std::string& url, const fs::path& target, const FetchOptions& options,
                     const DownloadLimit& limit, const Progress& progress, const std::atomic<bool>& cancel,
                     const DataSink& on_data = {});

// "512 MiB": a byte count as the messages show it.
std::string size_text(uint64_t bytes);

}  // namespace kobarin::update
