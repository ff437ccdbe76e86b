#pragma once
// The installer's macOS tools as stand-ins (see mactool/main.cpp), and what tests need to make
// packages: sealed Codex app bundles and zip files with any entries.
//
//   FakeMacTools tools(dir / "tools");
//   ToolPaths paths = tools.apply(ToolPaths{});
//   seal_app(app);                       // as the vendor's signature would
//   write_zip(pkg, {{"Codex.app/", "", ArchiveEntry::Dir}, ...});

#include "fakes/archive_bytes.h"
#include "platform/tools.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qiro::test {

class FakeMacTools {
 public:
  explicit FakeMacTools(std::filesystem::path dir);
  // The six installer tools pointed at the stand-ins; other paths kept.
  ToolPaths apply(ToolPaths base) const;
  const std::filesystem::path& dir() const { return dir_; }

  void set_hang(const std::string& tool, bool on = true);
  void set_fail(const std::string& tool, bool on = true);
  void set_output(const std::string& tool, const std::string& text);
  // The tool can no longer be started.
  void remove(const std::string& tool);
  std::vector<std::string> calls() const;

 private:
  void toggle(const std::string& file, bool on);
  std::filesystem::path dir_;
};

// Writes Contents/_CodeSignature/seal over every file of the bundle as it is now.
void seal_app(const std::filesystem::path& app, const std::string& team = "2DC432GLL2",
              const std::string& id = "com.openai.codex");

void write_zip(const std::filesystem::path& zip, const std::vector<ArchiveEntry>& entries);
// Every file, folder and link under `root`, named relative to root's parent (so a zip of them
// holds "Codex.app/..." for root ".../Codex.app").
std::vector<ArchiveEntry> tree_entries(const std::filesystem::path& root);
// write_zip of tree_entries.
void zip_tree(const std::filesystem::path& root, const std::filesystem::path& zip);

}  // namespace qiro::test
