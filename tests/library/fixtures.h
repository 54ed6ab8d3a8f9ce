#pragma once
// Small fixtures the tests make for themselves: CBZ/ZIP archives written by zip::Writer, and
// tiny but valid JPEG and PNG pictures.

#include <cstdint>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/result.h"
#include "zip/zip.h"

namespace kobarin::test {

struct FixtureEntry {
  std::string name;
  std::string data;
  zip::Writer::Method method = zip::Writer::Method::Deflate;
};

// Writes a ZIP archive with the entries in the given order (times 1980-01-01, mode 0644).
Status make_cbz(const fs::path& path, const std::vector<FixtureEntry>& entries);

// A baseline greyscale JPEG of width x height pixels, every pixel mid-grey.
std::string tiny_jpeg(int width = 8, int height = 8);
// An 8-bit RGB PNG of width x height pixels, every pixel of the given colour.
std::string tiny_png(int width = 1, int height = 1, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0);

}  // namespace kobarin::test
