#include "core/workspace.h"
#include "library/summaries.h"

namespace kobarin {

void load_summaries_for(const std::string& workspace) {
  try {
    load_summaries(system_dir(expand_home(workspace)) / kSummaryIndexName);
  } catch (...) {
    // Only ahead of time: the scan loads the index itself.
  }
}

}  // namespace kobarin
