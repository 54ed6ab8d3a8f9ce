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
  return write_file_atomic(fs::path(expand_home(workspace)) / kJobsFileName, data);
}

}  // namespace kobarin
