// kobarin-watchdog: ends the process groups of the application's runs when the application
// ends, however it ends (a crash or SIGKILL included). The application holds the other end of
// standard input and writes "+ID" when a run's group starts and "-ID" before it reaps the
// group's leader, one a line. End of input means the application is gone: every group still
// listed gets SIGTERM, and whatever is left of it SIGKILL a moment later.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kGraceMs = 3000;

void apply(std::set<pid_t>& groups, const std::string& line) {
  if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) return;
  char* end = nullptr;
  long id = std::strtol(line.c_str() + 1, &end, 10);
  // A group id of 1 or less would name every process (-1) or our own group (0).
  if (*end != '\0' || id <= 1) return;
  if (line[0] == '+') groups.insert(static_cast<pid_t>(id));
  else groups.erase(static_cast<pid_t>(id));
}

void pause_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace

int main() {
  // Out of the application's terminal signals: the application's end is learnt from the pipe.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);

  std::set<pid_t> groups;
  std::string line;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (line.size() < 32) line.push_back(buf[i]);
        continue;
      }
      apply(groups, line);
      line.clear();
    }
  }

  for (pid_t g : groups) ::kill(-g, SIGTERM);
  for (int waited = 0; waited < kGraceMs && !groups.empty(); waited += 50) {
    for (auto it = groups.begin(); it != groups.end();) {
      if (::kill(-*it, 0) != 0 && errno == ESRCH) it = groups.erase(it);
      else ++it;
    }
    if (!groups.empty()) pause_ms(50);
  }
  for (pid_t g : groups) ::kill(-g, SIGKILL);
  return 0;
}
