#include "core/text.h"
#include "core/workspace.h"
#include "jobs/jobs.h"

namespace kobarin {

std::string load_jobs(const std::string& workspace) {
  auto text = read_file(fs::path(expand_home(workspace)) / kJobsFileName);
  if (!text || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

Status save_jobs(const std::string& workspace, const std::string& data) {
  fs::path file = fs::path(expand_home(workspace)) / kJobsFileName;
  Status saved = write_file_atomic(file, data);
  // A save killed between writing its temporary file and renaming it left the file behind
  // under a name no later save reuses.
  if (saved) remove_stale_temp_files(file);
  return saved;
}

}  // namespace kobarin
