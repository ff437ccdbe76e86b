/*
 * Reads the top-level string entries of an XML or binary property list into a map. The size is
 * checked before and after reading. The parsed tree is then walked with libplist's dictionary
 * iterator, keeping only string values.
 */
#include "platform/info_plist.h"

#include "base/fs.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>

namespace qiro {
namespace {

AppError not_a_plist() {
  return app_error(code::kInvalidInput, "不是有效的属性列表。");
}

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

}  // namespace

Result<std::map<std::string, std::string>> read_plist_strings(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return io_error(ec);
  // An empty or oversized file is rejected before any bytes are read.
  if (size > kInfoPlistCap || size == 0) return not_a_plist();
  QIRO_ASSIGN(std::string bytes, read_file(file));
  // The size is checked again because the file may change between the two reads.
  if (bytes.size() > kInfoPlistCap || bytes.empty()) return not_a_plist();

  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  // The tree is owned from here on, so it is freed on every return below.
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return not_a_plist();

  std::map<std::string, std::string> out;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root.get(), &it);
  // If no iterator can be made, the result is an empty map rather than an error.
  if (!it) return out;
  while (true) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(root.get(), it, &key, &value);
    if (!key) break;
    std::string name(key);
    // Keys come back as separate allocations that the caller must free.
    std::free(key);
    if (value && plist_get_node_type(value) == PLIST_STRING) {
      std::uint64_t len = 0;
      const char* s = plist_get_string_ptr(value, &len);
      // The explicit length keeps any embedded NUL bytes in the value.
      if (s) out.emplace(std::move(name), std::string(s, static_cast<std::size_t>(len)));
    }
  }
  std::free(it);
  return out;
}

}  // namespace qiro
