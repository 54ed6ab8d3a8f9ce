/*
 * Finds a request path among the packed files, inflates the match into a new string on each call
 * and picks its content type by extension.
 */
#include "shell/assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kobarin::shell {

std::string mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
  }};
  // The whole suffix must match, so "a.json" passes over ".js"; case counts too, so "A.PNG" gets
  // the fallback.
  for (const auto& [ext, type] : kTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
  return "application/octet-stream";
}

Result<Asset> find_asset(std::string_view path) {
  // Changing `path` itself also gives "/" the HTML type below.
  if (path.empty() || path == "/") path = "/index.html";
  auto assets = packed_assets();
  auto it = std::find_if(assets.begin(), assets.end(), [&](const PackedAsset& a) { return path == a.key; });
  if (it == assets.end()) return fail("no such file: " + std::string(path));
  if (it->size == 0) return Asset{mime_type_for(path), {}};
  std::string body(it->size, '\0');
  // uncompress reads the room from `size` and writes back the bytes produced. A stream that
  // inflates to less still returns Z_OK, hence the second comparison.
  uLongf size = it->size;
  if (uncompress(reinterpret_cast<Bytef*>(body.data()), &size, it->data, it->packed_size) != Z_OK ||
      size != it->size)
    return fail("the packed file is damaged: " + std::string(path));
  return Asset{mime_type_for(path), std::move(body)};
}

}  // namespace kobarin::shell
