/*
 * Gives tests their own folders, environment and home, and runs the command-line program as a
 * child process. Folders and variables are undone by destructors, so they last as long as the
 * object. The child gets this process's environment, so a ScopedEnv or TempHome alive during
 * run_invoke applies to it too.
 */
#include "support/temp.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kobarin::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kobarin-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adding the rights before the iterator moves on lets it enter the folder. Links are skipped,
    // since changing their permissions would change the target, perhaps outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
  // that was not set leaves old_ empty and is removed again at the end.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// dir_ has to be constructed before home_, which reads its path. The XDG variables are removed
// because they would take precedence over HOME.
TempHome::TempHome()
    : home_("HOME", dir_.path().string()), config_("XDG_CONFIG_HOME", std::nullopt), data_("XDG_DATA_HOME", std::nullopt) {}

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

InvokeResult run_invoke(const std::vector<std::string>& args) {
  // Output goes to files, not pipes, so a child that writes a lot cannot block while this process
  // waits for it.
  TempDir capture;
  std::string out_path = (capture / "out").string(), err_path = (capture / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_s = {KOBARIN_INVOKE_PATH};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These point into argv_s, which must not change from here until the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  InvokeResult r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  int fd = ::open(out_path.c_str(), O_RDONLY);
  r.out = read_all(fd);
  ::close(fd);
  fd = ::open(err_path.c_str(), O_RDONLY);
  r.err = read_all(fd);
  ::close(fd);
  // Without exceptions, bad JSON comes back as a discarded value, turned into null below; empty
  // output ends up the same.
  r.answer = Json::parse(r.out, nullptr, false);
  if (r.answer.is_discarded()) r.answer = nullptr;
  std::size_t start = 0;
  while (start < r.err.size()) {
    std::size_t end = r.err.find('\n', start);
    if (end == std::string::npos) end = r.err.size();
    Json line = Json::parse(r.err.substr(start, end - start), nullptr, false);
    // Other lines of the error output are not events and stay only in r.err.
    if (line.is_object() && line.contains("event")) r.events.push_back(std::move(line));
    start = end + 1;
  }
  return r;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace kobarin::test
