#pragma once
// The local chat service of the renaming tests and benchmarks: tests/fakes/rename/chat_server.py
// on 127.0.0.1, answering each model as a script says and recording every request.

#include <string>
#include <sys/types.h>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/settings.h"

namespace kobarin::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string model;  // empty for a GET
  Json headers;       // lower-cased names
  std::string body;   // the exact bytes received
  Json body_files;    // [{"name", "mode"}] in the temporary folder while the request ran
  double time = 0;
};

class ChatService {
 public:
  // `script` as chat_server.py reads it; `tmp_dir`, when given, is watched for body files.
  ChatService(const Json& script, const fs::path& work_dir, const fs::path& tmp_dir = {});
  ~ChatService();
  ChatService(const ChatService&) = delete;
  ChatService& operator=(const ChatService&) = delete;

  // "http://127.0.0.1:PORT/v1"
  std::string base() const;
  // Settings that talk to this service.
  KobarinConfig config(const std::string& key = "") const;
  std::vector<RecordedRequest> requests() const;

 private:
  fs::path log_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The program directory of the fakes, for the benchmarks that have no test definitions.
fs::path chat_server_script();

}  // namespace kobarin::test
