#pragma once
// Cover thumbnails on macOS: the system image tool scales the first page and writes a JPEG.
// The argument list and the reading of its run, as pure functions.

#include <string>
#include <vector>

#include "core/result.h"

namespace kobarin::platform::macos {

struct SipsTool {
  std::string sips = "/usr/bin/sips";
};

inline constexpr const char* kSipsFailed = "The image tool couldn't convert the picture.";

// The whole argument vector, program first: the longer side scaled to `max_side`, written as
// JPEG at `quality` to `target`.
std::vector<std::string> sips_thumbnail_args(const SipsTool& tool, const std::string& source,
                                             const std::string& target, int max_side, int quality);
// The cover picture for comparing covers: `jpeg` scaled to 8 rows of 9 pixels (the shape
// not kept), written as BMP to `bmp`. Judged by sips_thumbnail_outcome as well.
std::vector<std::string> sips_small_bmp_args(const SipsTool& tool, const std::string& jpeg, const std::string& bmp);
// The tool's output is not read; only a started run that exited with status 0 made a picture.
Status sips_thumbnail_outcome(bool started, int exit_status);

}  // namespace kobarin::platform::macos
