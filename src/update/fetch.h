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
  // A transfer slower than one byte a second for this long is given up.
  long stall_timeout_s = 60;
};

// The manifest's text, or none when the server answers 204 (no update).
Result<std::optional<std::string>> fetch_manifest(const std::string& url, const FetchOptions& options);

// Called now and then with the bytes received and the total (0 when the server didn't say).
using Progress = std::function<void(uint64_t received, uint64_t total)>;

inline constexpr const char* kDownloadCancelled = "The download was cancelled.";

// Writes the answer's body to `target` (created, never replaced); on any failure, and when
// `cancel` becomes true, removes what it wrote. `max_bytes` guards against an endless answer.
Status download_file(const std::string& url, const fs::path& target, const FetchOptions& options,
                     uint64_t max_bytes, const Progress& progress, const std::atomic<bool>& cancel);

}  // namespace kobarin::update
