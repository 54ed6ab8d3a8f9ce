/*
 * Runs a Python chat server as a child process for as long as the object lives, and reads back
 * what it recorded. The constructor hands over the script as a file, then waits for the port on
 * the child's output; base() and config() build on that port. Requests come back through the log
 * folder, which requests() reads afresh on each call.
 */
#include "rename/chat_service.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "proc/proc.h"

namespace kobarin::test {

fs::path chat_server_script() { return fs::path(KOBARIN_TEST_FAKES) / "rename" / "chat_server.py"; }

ChatService::ChatService(const Json& script, const fs::path& work_dir, const fs::path& tmp_dir)
    : log_dir_(work_dir / "chat-log") {
  fs::create_directories(log_dir_);
  fs::path script_path = work_dir / "chat-script.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server starts.
  std::ofstream(script_path, std::ios::binary) << script.dump();
  SpawnOptions options;
  options.argv = {"/usr/bin/python3", chat_server_script().string(), script_path.string(), log_dir_.string()};
  if (!tmp_dir.empty()) options.argv.push_back(tmp_dir.string());
  options.in = Stdio::Null;
  options.err = Stdio::Inherit;
  auto child = spawn(options);
  if (!child) throw std::runtime_error("chat server didn't start: " + child.error());
  UniqueFd out = child->take_stdout();
  pid_ = child->release();
  // The read blocks until the server prints its port line. If the output ends first, the line is
  // empty and counts as port 0.
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ == 0) throw std::runtime_error("chat server gave no port");
}

ChatService::~ChatService() {
  ::kill(pid_, SIGTERM);
  int status;
  // A signal can interrupt the wait, so it is retried until the child is collected.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string ChatService::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

KobarinConfig ChatService::config(const std::string& key) const {
  KobarinConfig c = KobarinConfig::defaults();
  c.aiEndpoint = base();
  c.customApiKey = key;
  return c;
}

std::vector<RecordedRequest> ChatService::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream log(log_dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(log, line)) {
    Json e = Json::parse(line);
    RecordedRequest r;
    r.method = e["method"];
    r.path = e["path"];
    r.model = e["model"].is_string() ? e["model"].get<std::string>() : "";
    r.headers = e["headers"];
    r.body_files = e["body_files"];
    r.time = e["time"];
    // Bodies lie beside the log, named by sequence number: 3 gives "3.body".
    std::ifstream body(log_dir_ / (std::to_string(e["seq"].get<int>()) + ".body"), std::ios::binary);
    std::stringstream ss;
    ss << body.rdbuf();
    r.body = ss.str();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kobarin::test
