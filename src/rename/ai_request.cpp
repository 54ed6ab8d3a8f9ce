/*
 * Sends requests to the AI service by running curl and turns its output into a reply body or a
 * message for the user. A request passes the endpoint check, has its body written to a temporary
 * file, runs curl with the headers on standard input, and is then judged by its HTTP status.
 * Fetching the model list goes through the same path and reads the ids out of the JSON reply.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "core/text.h"
#include "proc/curl.h"
#include "rename/ai_client.h"

namespace kobarin {

namespace {

bool ascii_iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A service that echoes the request back in its error page must not put the key in front of
// the user. Very short keys ("none" for local servers) are left alone: they are no secret and
// would mangle ordinary words.
std::string without_key(std::string text, const std::string& key) {
  if (key.size() < 8) return text;
  // The search resumes 10 characters on, the length of "[redacted]". Starting again at `at` would
  // never end for a key such as "redacted", which the marker itself contains.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 10))
    text.replace(at, key.size(), "[redacted]");
  return text;
}

// The body file lives only while its request runs, whatever way the request ends.
class BodyFile {
 public:
  static Result<BodyFile> write(const std::string& body) {
    // Not owned yet: if the open fails, the destructor must leave whatever stands at that path
    // alone.
    BodyFile file(request_body_path());
    for (int attempt = 0;; ++attempt) {
      // Exclusive and not through a link: in a shared temporary folder the name is
      // predictable, so whatever already stands there is never written into.
      int fd = ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        // Taken before writing, so a partly written file is removed when the write fails.
        file.owned_ = true;
        Status s = write_all(fd, body);
        // A close error is reported only when the write succeeded; otherwise the first error
        // stands.
        if (::close(fd) != 0 && s) s = fail(os_error_text(errno));
        if (!s) return s.take_error();
        return file;
      }
      // Saved at once, because lstat and unlink below can overwrite errno.
      int err = errno;
      // The name holds this process's id and this thread's number, so a file of our own
      // there is left over from an earlier process that had the same id.
      struct stat st;
      // One retry at most, and only after our own leftover was removed. lstat looks at a link
      // itself, not at its target, and so does unlink.
      if (err == EEXIST && attempt == 0 && ::lstat(file.path_.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
          !S_ISDIR(st.st_mode) && ::unlink(file.path_.c_str()) == 0)
        continue;
      return fail(os_error_text(err));
    }
  }
  // The source gives up ownership, so its destructor doesn't delete the file that the new object
  // still needs.
  BodyFile(BodyFile&& other) noexcept : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  BodyFile& operator=(BodyFile&&) = delete;
  ~BodyFile() {
    if (owned_) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  explicit BodyFile(fs::path path) : path_(std::move(path)) {}

  fs::path path_;
  bool owned_ = false;
};

}  // namespace

std::string ai_service_name(const Ai& ai) { return ai.base == kDefaultAiBase ? "OpenRouter" : ai.base; }

std::string ai_header_text(const Ai& ai) {
  std::string text = "Content-Type: application/json\n";
  if (!ai.key.empty()) text += "Authorization: Bearer " + ai.key + "\n";
  return text;
}

Status check_ai_endpoint(const Ai& ai) {
  bool web = ascii_iequals_prefix(ai.base, "http://") || ascii_iequals_prefix(ai.base, "https://");
  // Refuses spaces, line breaks and other control characters. Without the unsigned cast, bytes of
  // non-ASCII UTF-8 text would be negative where char is signed and be refused too.
  bool plain = std::none_of(ai.base.begin(), ai.base.end(),
                            [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
  if (web && plain) return {};
  return fail("The AI endpoint “" + utf8_lossy(ai.base) +
              "” isn't an http:// or https:// address. Check it in Settings → AI.");
}

std::string this_thread_id_text() {
  // A thread draws its number on its first call here, counting from 1, and numbers aren't handed
  // out again when threads end.
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1);
  return "ThreadId(" + std::to_string(number) + ")";
}

// Process 4321 with thread number 2 gets "kobarin-rename-4321-ThreadId(2).json". A thread gets the
// same name each time while the folder stays the same, so one request's file must be gone before
// the next is written.
fs::path request_body_path() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / ("kobarin-rename-" + std::to_string(::getpid()) + "-" + this_thread_id_text() + ".json");
}

std::vector<std::string> curl_arguments(const std::string& curl, uint32_t timeout_seconds,
                                        const std::optional<fs::path>& body_file, const std::string& url) {
  // -sS hides the progress meter but keeps error messages. -w puts the status on a line of its own
  // after the body, so a reply of {} with status 200 ends up as {}, a newline and 200.
  std::vector<std::string> argv = {curl, "-sS", "-m", std::to_string(timeout_seconds), "-H", "@-", "-w",
                                   "\n%{http_code}"};
  if (body_file) {
    // Sends the file's bytes unchanged and makes the request a POST; without a body curl sends a
    // GET.
    argv.push_back("--data-binary");
    argv.push_back("@" + body_file->string());
  }
  argv.push_back(url);
  return argv;
}

// Bytes of the form 10xxxxxx continue a character and are taken along with it: 2 characters of
// "aéb" are 3 bytes, so the cut doesn't split the "é".
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// Tries error.message, then `error` as plain text, and otherwise falls back to the first 200
// characters of the raw body, as for an HTML error page.
std::string error_detail(std::string_view body) {
  if (auto parsed = parse_json_tracking(body)) {
    const Json& v = parsed->value;
    if (v.is_object() && v.contains("error")) {
      const Json& e = v["error"];
      if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
      if (e.is_string()) return e.get<std::string>();
    }
  }
  return first_chars(body, 200);
}

std::string status_error(const Ai& ai, const std::string& status, std::string_view body, std::string_view curl_stderr) {
  const std::string service = ai_service_name(ai);
  // curl reports 000 when no HTTP response arrived, so the reason is in its error output and not
  // in a body.
  if (status == "000") return "Couldn't reach " + service + ": " + trim_unicode(utf8_lossy(curl_stderr));
  if (status == "401" || status == "403") return service + " didn't accept the API key. Check it in Settings → AI.";
  if (status == "402")
    return std::string("OpenRouter says the account is out of credit. Add credit at ") + kDefaultAiSite + ".";
  if (status == "404") return service + " doesn't know this model or address: " + error_detail(body);
  if (status == "429") return service + " is rate limiting requests. Wait a minute and try again.";
  return service + " answered with HTTP " + status + ": " + error_detail(body);
}

Result<std::string> ai_request_via(const Ai& ai, const std::string& curl, std::string_view path,
                                   const std::optional<std::string>& body, uint32_t timeout_seconds) {
  if (auto s = check_ai_endpoint(ai); !s) return s.take_error();
  std::optional<BodyFile> body_file;
  if (body) {
    auto written = BodyFile::write(*body);
    if (!written) return fail("Couldn't prepare the request: " + written.error());
    // Moving hands over the duty to delete: `written` goes out of scope here without removing the
    // file curl is about to read.
    body_file.emplace(std::move(*written));
  }
  auto run = run_curl(curl_arguments(curl, timeout_seconds,
                                     body_file ? std::optional<fs::path>(body_file->path()) : std::nullopt,
                                     ai.base + "/" + std::string(path)),
                      ai_header_text(ai));
  // curl has finished with the file, so it goes before the result is looked at, whether the run
  // worked or not.
  body_file.reset();
  if (!run) return run.take_error();
  CurlOutput out = split_curl_output(run->out);
  if (!out.status.empty() && out.status.front() == '2') return std::move(out.body);
  // The key is taken out of the finished message, which covers text from the reply as well as from
  // curl's error output.
  return fail(without_key(status_error(ai, out.status, out.body, run->err), ai.key));
}

Result<std::string> Ai::request(std::string_view path, const std::optional<std::string>& body,
                                uint32_t timeout_seconds) const {
  return ai_request_via(*this, kCurlPath, path, body, timeout_seconds);
}

Result<std::vector<std::string>> Ai::models() const {
  auto reply = request("models", std::nullopt, 20);
  if (!reply) return reply.take_error();
  auto parsed = parse_json_tracking(*reply);
  if (!parsed) return fail(ai_service_name(*this) + " sent a model list that isn't JSON.");
  std::vector<std::string> ids;
  const Json& v = parsed->value;
  if (v.is_object() && v.contains("data") && v["data"].is_array()) {
    // Items without a text id are skipped, and a JSON reply without a `data` array gives an empty
    // list, not an error.
    for (const auto& item : v["data"])
      if (item.is_object() && item.contains("id") && item["id"].is_string()) ids.push_back(item["id"].get<std::string>());
  }
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace kobarin
