#pragma once
// Reading an application bundle's Info.plist (XML or binary property list).

#include "base/app_error.h"

#include <filesystem>
#include <map>
#include <string>

namespace qiro {

// An Info.plist larger than this is not a real one.
inline constexpr std::uintmax_t kInfoPlistCap = 4u * 1024 * 1024;

// The string members of the top-level dictionary. Fails when the file is missing, too large, not
// a property list, or its root is not a dictionary.
Result<std::map<std::string, std::string>> read_plist_strings(const std::filesystem::path& file);

}  // namespace qiro
