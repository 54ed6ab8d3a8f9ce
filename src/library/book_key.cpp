/*
 * Maps a key to a path by its prefix: "translated/A.cbz" gives A.cbz in `translated`, while
 * "A.cbz" gives the one in `library`.
 */
#include "library/book_key.h"

#include "core/workspace.h"

namespace kobarin {

Result<fs::path> book_path(std::string_view workspace, std::string_view key) {
  fs::path ws = expand_home(std::string(workspace));
  if (key.size() >= kTranslatedKeyPrefix.size() && key.starts_with(kTranslatedKeyPrefix))
    return join_checked(ws / "translated", key.substr(kTranslatedKeyPrefix.size()));
  return join_checked(ws / "library", key);
}

}  // namespace kobarin
