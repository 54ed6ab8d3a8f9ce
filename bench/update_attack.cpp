// What an attacker who answers the update address can cost a copy without the release key:
// for each forged or replayed offer, the bytes the updater writes and its peak memory before
// it refuses, with the real 512 MiB ceiling. Each case runs in a child process of its own so
// its peak memory is its own. Uses the tests' HTTPS update server (tests/fakes/update).
// Usage: kobarin-update-attack-bench FAKES_DIR

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "proc/proc.h"
#include "update/signer.h"
#include "update/updater.h"

using namespace kobarin;
using namespace kobarin::update;

namespace {

// Reads the "name: value" pairs of /proc/self/io up to wchar, the bytes this process has handed to
// write calls, whether or not they reached the disk. It is a running total, so callers subtract an
// earlier reading.
uint64_t written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls when memory is freed.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FAKES_DIR\n", argv[0]);
    return 2;
  }
  char tmpl[] = "/tmp/kobarin-attack-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "www");
  SpawnOptions gen;
  gen.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1", "-subj",
              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
  (void)run_and_collect(gen);
  SpawnOptions o;
  o.argv = {"/usr/bin/python3", std::string(argv[1]) + "/update/update_server.py", (dir / "www").string(),
            (dir / "cert.pem").string(), (dir / "key.pem").string()};
  o.in = Stdio::Pipe;
  auto server = spawn(o).value();
  UniqueFd to_server = server.take_stdin();
  UniqueFd out = server.take_stdout();
  // The server's first output line is its port. Reading up to the newline also waits until the
  // server has got that far.
  std::string port;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') port += c;
  const std::string base = "https://127.0.0.1:" + port;

  test::Signer key;
  // Signs with another seed, yet the forged cases carry the key id of the genuine key. A refusal
  // therefore has to come from checking the signature, not from an unknown id.
  test::Signer stranger("\x09\x09\x09\x09\x09\x09\x09\x09");
  const std::string release = "the genuine release's bytes";
  const std::string comment = "version:9.0.0 platform:linux-x86_64";
  struct Case {
    const char* name;
    std::string signature;
    // Without a value the manifest has no "size" field at all; ~0ull is 2^64-1, the largest size
    // it can state.
    std::optional<uint64_t> size;
  } cases[] = {
      {"forged prehashed, no size", stranger.signature_file(release, comment, true, key.key_id), std::nullopt},
      {"forged legacy, no size", stranger.signature_file(release, comment, false, key.key_id), std::nullopt},
      {"forged, size 2^64-1", stranger.signature_file(release, comment, true, key.key_id), ~0ull},
      {"genuine size-less prehashed signature replayed", key.signature_file(release, comment, true), std::nullopt},
      {"genuine size-less legacy signature replayed", key.signature_file(release, comment, false), std::nullopt},
      {"replayed, size 2^64-1", key.signature_file(release, comment, true), ~0ull},
  };
  std::printf("%-48s %14s %12s %9s  %s\n", "case", "bytes written", "peak RSS", "seconds", "answer");
  for (const auto& cs : cases) {
    Json entry = {{"url", base + "/endless"}, {"signature", cs.signature}};
    if (cs.size) entry["size"] = *cs.size;
    // The temporary stream closes at the end of this statement, so the manifest is complete before
    // the child asks for it.
    std::ofstream(dir / "www" / "latest.json")
        << Json{{"version", "9.0.0"}, {"platforms", Json{{"linux-x86_64", entry}}}}.dump();
    // Text still in the buffer would be copied by fork and printed a second time when the child
    // flushes.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
      fs::path tree = dir / "opt" / "kobarin";
      fs::create_directories(tree / "bin");
      std::ofstream(tree / "bin" / "kobarin") << "#!/bin/sh\necho 'Kobarin 1.5.1'\n";
      UpdaterSettings s;
      s.endpoint = base + "/latest.json";
      s.key = parse_public_key_base64(key.public_key_base64()).value();
      s.fetch.ca_file = (dir / "cert.pem").string();
      s.current_version = "1.5.1";
      s.platform = "linux-x86_64";
      s.executable = tree / "bin" / "kobarin";
      s.download_root = dir / "downloads";
      Updater u(s);
      (void)u.check();
      // Both readings are taken after check(), so fetching the manifest is not counted as part of
      // the download.
      long rss0 = peak_kib();
      uint64_t w0 = written_bytes();
      auto t0 = std::chrono::steady_clock::now();
      auto r = u.download({});
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%-48s %14llu %9ld KiB %9.2f  %s (peak before: %ld KiB)\n", cs.name,
                  static_cast<unsigned long long>(written_bytes() - w0), peak_kib(), secs,
                  r.ok() ? "accepted!" : r.error().c_str(), rss0);
      std::fflush(stdout);
      // Leaves without exit handlers or destructors, so stopping the server and removing the
      // folder remain the parent's work. _exit does not flush stdio, hence the fflush before it.
      _exit(0);
    }
    // Cases run one after another because they share latest.json, the install tree and the
    // download folder.
    int status;
    ::waitpid(pid, &status, 0);
  }
  // The server is stopped and waited for before its folder is removed.
  to_server.reset();
  ::kill(server.pid(), SIGTERM);
  (void)server.wait();
  fs::remove_all(dir);
  return 0;
}
