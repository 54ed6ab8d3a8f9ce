/*
 * Fetches the update manifest into memory and the update itself into a new file, both through
 * libcurl and over https only. Each request sets up a handle with the shared options, adds its own
 * write and progress callbacks, and runs to its end on the calling thread. The callbacks stop a
 * transfer by their return value and leave the reason in a struct on the caller's stack. After the
 * transfer that reason is looked at before curl's own code, which would only say that a callback
 * gave up.
 */
#include "update/fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace kobarin::update {
namespace {

// 1 MiB, or 1,048,576 bytes; a body of exactly this size still passes.
constexpr uint64_t kManifestLimit = 1 << 20;

// Must run before the first handle is made. The once flag lets several threads start requests
// without initialising curl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the handle. set_common() gives curl the address of `error`, so the object has to stay where
// it is until the transfer is over.
struct Easy {
  CURL* h = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
};

Status set_common(Easy& e, const std::string& url, const FetchOptions& options) {
  if (!e.h) return fail("Couldn't start the update request.");
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.error);
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so they need the limit too; otherwise an https address could lead on
  // to another protocol.
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // A transfer slower than this many bytes a second for `low_speed_s` seconds is ended with the
  // same code as an overall timeout.
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, options.low_speed_s);
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "Kobarin-updater/" KOBARIN_VERSION);
  if (options.ca_file) curl_easy_setopt(e.h, CURLOPT_CAINFO, options.ca_file->c_str());
  return {};
}

// curl doesn't fill the buffer for every error; the general text for the code stands in then.
std::string curl_error(const Easy& e, CURLcode code) {
  std::string text = e.error[0] ? e.error : curl_easy_strerror(code);
  return text;
}

// `cancel` has to be set before the transfer starts, as the progress callback reads through it
// without a check.
struct Body {
  std::string data;
  bool too_big = false;
  const std::atomic<bool>* cancel = nullptr;
};

// A value other than 0 makes curl abort the transfer.
int on_manifest_transfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Body*>(user)->cancel->load() ? 1 : 0;
}

size_t on_body(char* ptr, size_t size, size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  // Tested before appending, so `data` never grows past the limit. Returning less than was offered
  // makes curl stop with a write error, and `too_big` tells that case apart.
  if (body->data.size() + size * n > kManifestLimit) {
    body->too_big = true;
    return 0;
  }
  body->data.append(ptr, size * n);
  return size * n;
}

// `on_data` and `progress` must point at function objects, but those may be empty; the callbacks
// test for that. The descriptor is closed by download_file(), not here.
struct Sink {
  int fd = -1;
  uint64_t written = 0;
  uint64_t max_bytes = 0;
  const DataSink* on_data = nullptr;
  int error = 0;
  bool too_big = false;
  const Progress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::steady_clock::time_point last_report{};
};

size_t on_file_data(char* ptr, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  if (sink->written + len > sink->max_bytes) {
    sink->too_big = true;
    return 0;
  }
  // The receiver gets the chunks in file order, each before it is written. After a failed write it
  // has therefore seen bytes the file doesn't hold.
  if (*sink->on_data) (*sink->on_data)(std::string_view(ptr, len));
  size_t done = 0;
  // write() may take only part of the chunk or be interrupted by a signal, so it is repeated until
  // everything is out.
  while (done < len) {
    ssize_t w = ::write(sink->fd, ptr + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      sink->error = errno;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  sink->written += len;
  return len;
}

int on_transfer(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->cancel->load()) return 1;
  if (now == 0) return 0;  // before the answer's headers curl knows no total yet
  // A report at most every 100 ms is plenty for a progress bar and keeps the window's queue short.
  auto t = std::chrono::steady_clock::now();
  // The report on which `now` reaches a known total skips the 100 ms wait, so the bar doesn't stop
  // short of the end.
  if (*sink->progress && (t - sink->last_report >= std::chrono::milliseconds(100) || (total > 0 && now == total))) {
    sink->last_report = t;
    (*sink->progress)(static_cast<uint64_t>(now), static_cast<uint64_t>(total > 0 ? total : 0));
  }
  return 0;
}

}  // namespace

Result<std::optional<std::string>> fetch_manifest(const std::string& url, const FetchOptions& options,
                                                  const std::atomic<bool>& cancel) {
  global_init();
  Easy e;
  if (auto s = set_common(e, url, options); !s) return s.take_error();
  Body body;
  body.cancel = &cancel;
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT, options.manifest_timeout_s);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_manifest_transfer);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &body);
  CURLcode code = curl_easy_perform(e.h);
  // Cancelling comes first because curl reports it as an ordinary aborted transfer, which would
  // otherwise be shown as an error.
  if (cancel.load()) return fail(kCheckCancelled);
  if (code == CURLE_OPERATION_TIMEDOUT)
    return fail("The update server didn't answer in time.");
  if (body.too_big) return fail("The update server's answer is too large to be a manifest.");
  if (code != CURLE_OK) return fail(curl_error(e, code));
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  // 204 is a success without a manifest, told apart from a failure by an empty optional.
  if (status == 204) return std::optional<std::string>();
  if (status != 200) return fail("The update server answered with status " + std::to_string(status) + ".");
  return std::optional<std::string>(std::move(body.data));
}

Status download_file(const std::string& url, const fs::path& target, const FetchOptions& options,
                     const DownloadLimit& limit, const Progress& progress, const std::atomic<bool>& cancel,
                     const DataSink& on_data) {
  global_init();
  Easy e;
  if (auto s = set_common(e, url, options); !s) return s;
  // O_EXCL refuses a target that already exists, so the clean-up below can only remove a file made
  // by this call.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Couldn't save the update: " + os_error_text(errno));
  Sink sink;
  sink.fd = fd;
  sink.max_bytes = limit.max_bytes;
  sink.on_data = &on_data;
  sink.progress = &progress;
  sink.cancel = &cancel;
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, on_file_data);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, on_transfer);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &sink);
  // Turns a status of 400 or above into a curl error, so a server's error page isn't saved as the
  // update.
  curl_easy_setopt(e.h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT, options.download_timeout_s);
  // A length in the answer's headers above the limit ends the download before its body.
  curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit.max_bytes));
  CURLcode code = curl_easy_perform(e.h);
  // Closed before any result is judged, so every path below has released the descriptor. errno is
  // copied at once because later calls may change it.
  int close_rc = ::close(fd);
  int close_err = errno;
  auto failed = [&](std::string text) -> Status {
    std::error_code ec;
    fs::remove(target, ec);
    return fail(std::move(text));
  };
  // Also holds when the flag was set just after the last byte: the finished file is removed.
  if (cancel.load()) return failed(kDownloadCancelled);
  if (sink.too_big || code == CURLE_FILESIZE_EXCEEDED)
    return failed(limit.exact ? "The update is larger than the update server said."
                              : "The update is larger than " + size_text(limit.max_bytes) +
                                    ", more than any release could be.");
  if (code == CURLE_OPERATION_TIMEDOUT) return failed("The update's download stalled or took too long.");
  // The system's own reason, such as a full disk, says more than curl's write error, so it is
  // checked first.
  if (sink.error) return failed("Couldn't save the update: " + os_error_text(sink.error));
  if (code != CURLE_OK) return failed(curl_error(e, code));
  if (close_rc != 0) return failed("Couldn't save the update: " + os_error_text(close_err));
  // Closes the progress with equal figures, even if the server never gave a total.
  if (progress) progress(sink.written, sink.written);
  return {};
}

// Whole MiB, rounded down: 1,572,864 bytes gives "1 MiB", and 1,048,575 is still written in bytes.
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace kobarin::update
