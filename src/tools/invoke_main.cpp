// kobarin-invoke: runs one command of the real command table without a window.
//   kobarin-invoke COMMAND [JSON-ARGS]
// prints {"ok":VALUE} or {"error":"TEXT"} on stdout and exits 0 or 1; events go to stderr,
// one JSON line each.
//   kobarin-invoke --url URL
// serves one `cbz` URL: {"status":N,"headers":{...}} as one line on stderr, the body on stdout.
// A tool for tests, benchmarks and scripts, not a user feature.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "core/executor.h"
#include "core/text.h"
#include "commands/table.h"
#include "library/page_server.h"
#include "platform/platform.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

class CliApp : public App {
 public:
  void emit(std::string_view event, const Json& payload) override {
    // {"event":…,"payload":…}, the members in the order a JSON object of them prints.
    std::string text = "{\"event\":";
    if (is_valid_utf8(event)) append_json_string(text, event);
    else text += to_compact_json(Json(std::string(event)));
    text += ",\"payload\":";
    text += to_compact_json(payload);
    text += "}\n";
    std::lock_guard lock(mutex_);
    held_ += text;
    // A fast scan reports its progress a hundred times in a few milliseconds: such lines are
    // written together, at most this long after the last write. Any other event goes out at
    // once, with what was held before it.
    auto now = std::chrono::steady_clock::now();
    if (!is_progress_event(event) || now - last_write_ >= kHoldProgress) write_held(now);
  }
  // What is still held back, written now.
  void flush_events() {
    std::lock_guard lock(mutex_);
    write_held(std::chrono::steady_clock::now());
  }
  std::optional<fs::path> resource_dir() const override { return installed_resource_dir(); }

 private:
  static constexpr auto kHoldProgress = std::chrono::milliseconds(50);
  void write_held(std::chrono::steady_clock::time_point now) {
    last_write_ = now;
    if (held_.empty()) return;
    std::fwrite(held_.data(), 1, held_.size(), stderr);
    std::fflush(stderr);
    held_.clear();
  }

  std::mutex mutex_;
  std::string held_;                                // under mutex_
  std::chrono::steady_clock::time_point last_write_;  // under mutex_
};

int usage() {
  std::fputs("usage: kobarin-invoke COMMAND [JSON-ARGS] | --url URL\n", stderr);
  return 2;
}

int serve_url(std::string_view url) {
  HttpResponse response = serve_cbz_url(url);
  Json head = Json::object();
  head["status"] = response.status;
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  head["headers"] = std::move(headers);
  std::string line = to_compact_json(head) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::fwrite(response.body.data(), 1, response.body.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int run(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--url") return serve_url(argv[2]);
  if (argc < 2 || argc > 3) return usage();
  std::string name = argv[1];
  Json payload = Json::object();
  if (argc == 3) {
    auto parsed = parse_json_strict(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "kobarin-invoke: the arguments are not JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    payload = std::move(*parsed);
  }

  CliApp app;
  ProcessState state;
  CommandTable table(app, state, shared_executor());
  register_all_commands(table);

  // The tool waits for its one answer: the command runs on this thread, whatever pool the
  // window would hand it to.
  std::optional<Result<Json>> answer = table.call_here(name, std::move(payload));
  if (!answer) answer.emplace(fail(command_not_found_error(name)));

  // The answer may be a large tree. The process ends right after printing it, so it is left to
  // the system instead of being freed node by node.
  bool ok = answer->ok();
  auto* kept = new Result<Json>(std::move(*answer));
  app.flush_events();
  // A text written beforehand (a library's list) goes out from where it lies, not copied
  // into its envelope.
  if (auto text = ok ? prewritten_text(**kept) : std::nullopt) {
    std::fputs("{\"ok\":", stdout);
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fputs("}\n", stdout);
  } else {
    std::string line = answer_envelope(*kept);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  // Runs the command started (set-up, downloads, ...) still send their lines and their
  // end; the tool exits after the last of them.
  wait_for_streams();
  app.flush_events();
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace kobarin

int main(int argc, char** argv) {
  kobarin::platform::use_one_lasting_heap();
  return kobarin::run(argc, argv);
}
