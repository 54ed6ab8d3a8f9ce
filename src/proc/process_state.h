#pragma once
// The shared record of running jobs: the downloader's process id and the translation
// job id -> process id map. The mutex is held only for short reads and writes, never while
// a child is waited for, its pipes are read, events are emitted or signals are sent.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace kobarin {

struct ProcessState {
  std::mutex mutex;
  std::optional<pid_t> download_pid;
  std::map<uint64_t, pid_t> translation_pids;
};

}  // namespace kobarin
