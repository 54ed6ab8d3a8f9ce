#pragma once
// The interface files packed into the executable at build time (see kobarin-embed), served
// to the page from memory.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kobarin::shell {

struct PackedAsset {
  const char* key;  // "/index.html"
  const unsigned char* data;  // zlib stream
  std::size_t packed_size;
  std::size_t size;
};

// Defined by the generated source.
std::span<const PackedAsset> packed_assets();

struct Asset {
  std::string mime;
  std::string body;
};

// The inflated file for a request path; "/" means "/index.html". Unknown paths fail.
Result<Asset> find_asset(std::string_view path);
// The content type the page gets for a file name, by its extension.
std::string mime_type_for(std::string_view path);

}  // namespace kobarin::shell
