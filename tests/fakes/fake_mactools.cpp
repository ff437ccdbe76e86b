/*
 * Stands in for six macOS tools by symlinking each name to one program whose path is fixed at
 * build time by QIRO_FAKE_MACTOOL. The setters only create, fill or delete files named after a
 * tool (<tool>.hang, <tool>.fail, <tool>.out), and calls.log is read back line by line. Alongside
 * these, seal_app writes a sorted digest list over a bundle, and tree_entries with write_zip turns
 * a directory tree into zip bytes through make_archive.
 */
#include "fakes/fake_mactools.h"

#include "base/text.h"
#include "support/files.h"

#include <unistd.h>

#include <fstream>
#include <map>

#ifndef QIRO_FAKE_MACTOOL
#error "QIRO_FAKE_MACTOOL names the stand-in program"
#endif

namespace qiro::test {
namespace fs = std::filesystem;

namespace {
// These names must match the members that apply sets, one symlink each.
constexpr const char* kTools[] = {"zipinfo", "ditto", "hdiutil", "codesign", "sysctl", "sw_vers"};
}  // namespace

// create_symlink throws if a link already exists, so each directory gets only one FakeMacTools.
FakeMacTools::FakeMacTools(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  for (const char* t : kTools) fs::create_symlink(QIRO_FAKE_MACTOOL, dir_ / t);
}

// base is taken by value and only the six tool paths are replaced; every other path is returned
// unchanged.
ToolPaths FakeMacTools::apply(ToolPaths base) const {
  base.zipinfo = dir_ / "zipinfo";
  base.ditto = dir_ / "ditto";
  base.hdiutil = dir_ / "hdiutil";
  base.codesign = dir_ / "codesign";
  base.sysctl = dir_ / "sysctl";
  base.sw_vers = dir_ / "sw_vers";
  return base;
}

// Switching off passes an error_code, so an already absent flag file is not an error.
void FakeMacTools::toggle(const std::string& file, bool on) {
  std::error_code ec;
  if (on) {
    std::ofstream(dir_ / file) << "1";
  } else {
    fs::remove(dir_ / file, ec);
  }
}

void FakeMacTools::set_hang(const std::string& tool, bool on) {
  toggle(tool + ".hang", on);
}
void FakeMacTools::set_fail(const std::string& tool, bool on) {
  toggle(tool + ".fail", on);
}
void FakeMacTools::set_output(const std::string& tool, const std::string& text) {
  std::ofstream(dir_ / (tool + ".out"), std::ios::binary) << text;
}
// Deleting the symlink makes the path unstartable, which tests the failure to launch a tool.
void FakeMacTools::remove(const std::string& tool) {
  fs::remove(dir_ / tool);
}

std::vector<std::string> FakeMacTools::calls() const {
  std::ifstream in(dir_ / "calls.log");
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Relative generic paths key a std::map, so the lines come out sorted and the seal is the same on
// every run. The seal file itself is skipped so resealing does not hash the old seal. Symlinks are
// hashed by their target text with a "link:" prefix and are never followed. Directories get no
// line. Any change after sealing no longer matches.
void seal_app(const fs::path& app, const std::string& team, const std::string& id) {
  std::map<std::string, std::string> digests;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = it->path().lexically_relative(app).generic_string();
    if (rel == "Contents/_CodeSignature/seal") continue;
    if (it->is_symlink()) {
      digests[rel] = sha256_hex("link:" + fs::read_symlink(it->path()).string());
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      digests[rel] = sha256_hex(slurp(it->path()));
    }
  }
  fs::create_directories(app / "Contents/_CodeSignature");
  std::ofstream out(app / "Contents/_CodeSignature/seal", std::ios::binary | std::ios::trunc);
  out << "team " << team << " id " << id << "\n";
  for (const auto& [rel, digest] : digests) out << digest << " " << rel << "\n";
}

// The file is truncated first, so an earlier archive at the same path is replaced whole.
void write_zip(const fs::path& zip, const std::vector<ArchiveEntry>& entries) {
  std::ofstream(zip, std::ios::binary | std::ios::trunc)
      << make_archive(entries, ArchiveFormat::Zip);
}

// Names are relative to root's parent, so root's own name is the first component. The iterator
// never yields root itself, so its entry is added first. Example: root /tmp/x/A.app gives
// "A.app/", then entries like "A.app/Contents/". Directory names end in "/", and symlinks are
// stored as links and not descended into.
std::vector<ArchiveEntry> tree_entries(const fs::path& root) {
  std::vector<ArchiveEntry> entries;
  const fs::path base = root.parent_path();
  entries.push_back({root.lexically_relative(base).generic_string() + "/", "", ArchiveEntry::Dir});
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = it->path().lexically_relative(base).generic_string();
    if (it->is_symlink()) {
      entries.push_back({rel, fs::read_symlink(it->path()).string(), ArchiveEntry::Link});
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      entries.push_back({rel + "/", "", ArchiveEntry::Dir});
    } else {
      entries.push_back({rel, slurp(it->path()), ArchiveEntry::File});
    }
  }
  return entries;
}

void zip_tree(const fs::path& root, const fs::path& zip) {
  write_zip(zip, tree_entries(root));
}

}  // namespace qiro::test
