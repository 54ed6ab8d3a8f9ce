#pragma once
// Workspaces, books and pictures for the page server and thumbnail tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zip/zip.h"

namespace kobarin::test {

// A workspace folder: the settings file, library/ and translated/.
void make_workspace(const std::filesystem::path& dir);

struct BookEntry {
  std::string name;
  std::string data;
  zip::Writer::Method method = zip::Writer::Method::Deflate;
};
void write_book(const std::filesystem::path& path, const std::vector<BookEntry>& entries);
// A book whose first page "01.jpg" is a bomb (4 MiB of zeros in Deflate, declared as 1,000
// bytes), followed by the honest page "02.jpg" holding `second`.
void write_bomb_book(const std::filesystem::path& path, const std::string& second);

// A book whose first page "01.png" holds `size` zero bytes, honestly declared, in Deflate
// (or stored), followed by the small page "02.jpg".
void write_zeros_book(const std::filesystem::path& path, uint64_t size, bool stored = false);

// A valid 8-bit greyscale PNG of width x height black pixels, deflated row by row (a picture of
// gigabytes fits in a file of some hundred KiB). `declared` overrides the size its header
// claims, for a header that lies.
std::string zeros_png(int width, int height, std::optional<std::pair<uint32_t, uint32_t>> declared = std::nullopt);

// cbz://localhost/<the path percent-encoded as a whole>[?query]
std::string cbz_url(const std::string& path, std::optional<std::string> query);

// A picture of the given size in the format of `suffix` (".jpg", ".png", ".gif", ".webp",
// ".avif"), made by the image library; none when the library can't write that format.
std::optional<std::string> make_picture(const std::string& suffix, int width, int height, bool alpha = false);
// A JPEG of the given stored size whose Exif says to turn it by `orientation` (1..8) to show it.
std::optional<std::string> make_turned_jpeg(int width, int height, int orientation);
// Width and height of an encoded picture; none when it can't be read.
std::optional<std::pair<int, int>> picture_size(const std::string& bytes);

// The bands of one pixel of an encoded picture; none when it can't be read.
std::optional<std::vector<double>> picture_pixel(const std::string& bytes, int x, int y);

}  // namespace kobarin::test
