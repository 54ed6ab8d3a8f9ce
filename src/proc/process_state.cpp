#include "proc/process_state.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kobarin {

void clear_download_pid(ProcessState& state, pid_t exited) {
  if (state.download_pid != exited) return;
  state.download_pid.reset();
  state.download_target.reset();
}

void ignore_exit(ProcessState&, pid_t) {}

std::shared_ptr<ProcessState> private_process_state() { return std::make_shared<ProcessState>(); }

std::shared_ptr<ProcessState> borrow_process_state(ProcessState& state) {
  return std::shared_ptr<ProcessState>(&state, [](ProcessState*) {});
}

std::vector<pid_t> signal_recorded_groups(ProcessState& state,
                                          const std::function<std::vector<pid_t>(ProcessState&)>& pick, int signal) {
  // Under the lock: the recorded leader is unreaped (its waiter takes it out of the record
  // first), so its group id can't have gone to anyone else's group. kill() doesn't block.
  std::lock_guard lock(state.mutex);
  std::vector<pid_t> signalled;
  for (pid_t pid : pick(state)) {
    if (pid <= 1) continue;
    // A process that leads no group of its own is signalled alone.
    if (::kill(-pid, signal) != 0 && errno == ESRCH) ::kill(pid, signal);
    signalled.push_back(pid);
  }
  return signalled;
}

std::vector<pid_t> signal_download(ProcessState& state, int signal) {
  return signal_recorded_groups(
      state,
      [](ProcessState& s) {
        std::vector<pid_t> out;
        if (s.download_pid) out.push_back(*s.download_pid);
        return out;
      },
      signal);
}

std::vector<pid_t> signal_translations(ProcessState& state, std::optional<uint64_t> jid, int signal) {
  return signal_recorded_groups(
      state,
      [jid](ProcessState& s) {
        std::vector<pid_t> out;
        for (const auto& [id, pid] : s.translation_pids) {
          if (!jid || id == *jid) out.push_back(pid);
        }
        return out;
      },
      signal);
}

}  // namespace kobarin
