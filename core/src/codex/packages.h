#pragma once
// Codex packages on disk: the check of an unpacked Codex app (its Info.plist), the description of
// one package every path shares, and the listing of the package folders for the install screen.

#include "base/app_error.h"
#include "base/json_record.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

inline constexpr std::string_view kCodexBundleId = "com.openai.codex";

// A folder in which Codex install packages are looked for; `nearby` marks folders beside the
// launcher itself (or named by the user) rather than shipped resources.
struct PackageDir {
  std::filesystem::path path;
  bool nearby = false;
  bool operator==(const PackageDir&) const = default;
};

enum class PackageKind { Zip, Dmg, App };
BOOST_DESCRIBE_ENUM(PackageKind, Zip, Dmg, App)
enum class PackageSource { Bundled, Nearby, Picked, Downloaded };
BOOST_DESCRIBE_ENUM(PackageSource, Bundled, Nearby, Picked, Downloaded)

// The path and the name keep the file's bytes (the path goes back to the installer); the pages show
// them without bidirectional formatting characters.
struct PackageEntry {
  std::string path;  // display text
  std::string name;
  std::uint64_t size_bytes = 0;
  PackageKind kind = PackageKind::Zip;
  PackageSource source = PackageSource::Picked;
  bool operator==(const PackageEntry&) const = default;
};
BOOST_DESCRIBE_STRUCT(PackageEntry, (), (path, name, size_bytes, kind, source))

// The version of an unpacked Codex app ("" when it carries none), or invalid_input
// "选的不是官方 Codex 桌面版，请选择“应用程序”里的 ChatGPT。". The version is only ordered and
// named, never used as a name: read without its bidirectional formatting characters (shown_text).
Result<std::string> read_codex_app_version(const std::filesystem::path& app);

Result<PackageEntry> describe_package(const std::filesystem::path& path, PackageSource source);

// One folder's packages, newest first (ties keep the listing order). Never fails.
std::vector<PackageEntry> list_package_dir(const std::filesystem::path& dir, PackageSource source,
                                           bool name_filter);

// Every package folder in order, then the download folder of the application home.
std::vector<PackageEntry> list_codex_packages(const std::vector<PackageDir>& dirs,
                                              const std::filesystem::path& app_home);

}  // namespace qiro
