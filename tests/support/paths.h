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

// The three homes (app-home, codex-home, claude-home) in one folder, which is the sandbox.
inline Paths sandbox_paths(const std::filesystem::path& root) {
  Paths p;
  p.app_home = root / "app-home";
  p.codex_home = root / "codex-home";
  p.claude_home = root / "claude-home";
  p.sandbox = true;
  p.sandbox_dir = root;
  return p;
}

}  // namespace qiro::test
