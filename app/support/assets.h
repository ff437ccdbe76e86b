#pragma once
// The front end embedded in the program: one Brotli stream per file of the front end's build
// output, keyed by the path the page asks for ("/index.html", "/assets/...").

#include "base/app_error.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qiro::app {

struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;        // compressed bytes
  std::size_t plain_size;  // bytes after decompression
};

// The table, sorted by key (generated at build time).
std::span<const EmbeddedAsset> embedded_assets();

// The asset for a request path; "/" and "" mean "/index.html". Nothing for an unknown path.
const EmbeddedAsset* find_asset(std::string_view path);

// The plain bytes of an asset; an asset that does not decompress to exactly its recorded size
// is an io error (a broken build, never silently served).
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type by file extension.
std::string_view content_type_for(std::string_view path);

}  // namespace qiro::app
