#pragma once
// The shared record of running jobs: the downloader's process id and the translation
// job id -> process id map. The mutex is held only for short reads and writes, never while
// a child is waited for, its pipes are read, events are emitted or signals are sent.
//
// An id in the record always names our own child, alive or a zombie: a run's waiter takes
// the id out of the record after the child has exited but before it reaps it, so the
// kernel cannot hand the number to another process while the record still holds it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace kobarin {

// The folder a running download writes into, and when it began (Unix nanoseconds).
struct DownloadTarget {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t since_ns = 0;
};

struct ProcessState {
  std::mutex mutex;
  std::optional<pid_t> download_pid;
  // Set with `download_pid` and emptied with it: packaging leaves the folders it writes alone.
  std::optional<DownloadTarget> download_target;
  std::map<uint64_t, pid_t> translation_pids;
};

// Called once per run by its waiter, with the record locked, after the child `exited`
// has ended and before it is reaped.
using ExitCallback = void (*)(ProcessState& state, pid_t exited);

// Empties `download_pid` only when it still names the run that ended: a newer download
// that replaced it keeps its entry (and stays stoppable).
void clear_download_pid(ProcessState& state, pid_t exited);
void ignore_exit(ProcessState& state, pid_t exited);

// A fresh private record for runs that can't be stopped (set-up, pip).
std::shared_ptr<ProcessState> private_process_state();
// The long-lived shared record as a handle that owns nothing.
std::shared_ptr<ProcessState> borrow_process_state(ProcessState& state);

// Sends `signal` to the recorded downloader and everything in its process group; nothing
// when none is recorded. Answers the ids signalled.
std::vector<pid_t> signal_download(ProcessState& state, int signal);
// Sends `signal` to the translation of job `jid` (its engine's whole process group), or to
// every recorded one when `jid` is none. Answers the ids signalled.
std::vector<pid_t> signal_translations(ProcessState& state, std::optional<uint64_t> jid, int signal);

// The general form: `pick` runs under the lock and names the recorded ids; each one's whole
// process group is signalled (the id alone when it leads none). Answers the ids signalled.
std::vector<pid_t> signal_recorded_groups(ProcessState& state, const std::function<std::vector<pid_t>(ProcessState&)>& pick,
                            int signal);

}  // namespace kobarin
