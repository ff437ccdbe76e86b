// The embedded front end: every asset decompresses to exactly the bytes it was built from.

#include "support/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qiro::app {
namespace {

// Binary mode keeps the bytes exact. A missing file gives an empty string, so the comparison fails
// rather than the read.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// key -> source file, as written by the build tool next to the generated table.
std::map<std::string, std::string> manifest() {
  std::map<std::string, std::string> m;
  std::ifstream in(QIRO_ASSET_MANIFEST);
  std::string line;
  // Lines without a tab are ignored, and a repeated key keeps its last source.
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return m;
}

TEST(EmbeddedAssets, EveryAssetDecompressesToItsBuiltBytes) {
  auto files = manifest();
  // An unreadable manifest would give an empty map and let the loop pass with nothing checked, so
  // emptiness fails first.
  ASSERT_FALSE(files.empty());
  // Equal counts, unique map keys and a successful lookup of every key together show that the
  // table holds exactly the manifest's keys.
  ASSERT_EQ(embedded_assets().size(), files.size());
  for (const auto& [key, source] : files) {
    SCOPED_TRACE(key);
    const auto* asset = find_asset(key);
    ASSERT_NE(asset, nullptr);
    auto plain = decompress_asset(*asset);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, read_bytes(source));
    // plain_size is the recorded decompressed length, checked against the real output.
    EXPECT_EQ(plain->size(), asset->plain_size);
  }
}

TEST(EmbeddedAssets, TableIsSortedAndHasThePage) {
  auto table = embedded_assets();
  // Strictly increasing keys mean the table is sorted and has no duplicates.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
  ASSERT_NE(find_asset("/index.html"), nullptr);
  // The root and the empty path resolve to the same entry as /index.html.
  EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
  EXPECT_EQ(find_asset(""), find_asset("/index.html"));
  EXPECT_EQ(find_asset("/missing.js"), nullptr);
  EXPECT_EQ(find_asset("index.html"), nullptr);  // keys always start with "/"
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotServed) {
  const auto* page = find_asset("/index.html");
  ASSERT_NE(page, nullptr);
  // Cut stream.
  EmbeddedAsset cut = *page;
  cut.size = page->size / 2;
  EXPECT_FALSE(decompress_asset(cut).ok());
  // Recorded size that does not match the stream, either way.
  EmbeddedAsset longer = *page;
  longer.plain_size = page->plain_size + 1;
  EXPECT_FALSE(decompress_asset(longer).ok());
  EmbeddedAsset shorter = *page;
  // A recorded size one byte short of the real output must fail with code io rather than serve a
  // shortened page.
  shorter.plain_size = page->plain_size - 1;
  auto r = decompress_asset(shorter);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
}

TEST(EmbeddedAssets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-AbC1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.css", "text/css; charset=utf-8"},
      {"/assets/meta-color.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/f.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace qiro::app
