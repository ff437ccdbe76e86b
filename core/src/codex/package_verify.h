#pragma once
// The checks of a Codex app before it is placed: its signature (the vendor's Developer ID and
// the app's identifier, every file sealed), whether this Mac's processor runs its code, and
// whether this macOS is new enough for it.

#include "base/app_error.h"
#include "platform/tools.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qiro {

// The code requirement the app must satisfy.
std::string codex_code_requirement();

class PackageVerifier {
 public:
  virtual ~PackageVerifier() = default;
  virtual Status verify(const std::filesystem::path& app) const = 0;
};

// Runs "codesign --verify --deep --strict -R=<requirement> <app>".
class CodesignVerifier : public PackageVerifier {
 public:
  explicit CodesignVerifier(ToolPaths tools) : tools_(std::move(tools)) {}
  Status verify(const std::filesystem::path& app) const override;

 private:
  ToolPaths tools_;
};

// The architectures named by the first bytes of a Mach-O executable ("x86_64", "arm64").
std::vector<std::string> macho_architectures(std::string_view header);

// unsupported when the app runs only on Apple silicon and this Mac is not one.
Status check_processor(const std::filesystem::path& app, const ToolPaths& tools);
// unsupported when this macOS is older than the app's LSMinimumSystemVersion.
Status check_minimum_system(const std::filesystem::path& app, const ToolPaths& tools);

}  // namespace qiro
