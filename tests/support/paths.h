#pragma once
// Paths for tests that call a writer directly: outside sandbox mode, one folder given.

#include "base/paths.h"

#include <filesystem>

namespace qiro::test {

inline Paths app_home_paths(const std::filesystem::path& app_home) {
  Paths p;
  p.app_home = app_home;
  return p;
}

inline Paths codex_home_paths(const std::filesystem::path& codex_home) {
  Paths p;
  p.codex_home = codex_home;
  return p;
}

}  // namespace qiro::test
