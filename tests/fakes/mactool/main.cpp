// Stand-ins for the macOS tools the installer runs: zipinfo, ditto, hdiutil, codesign, sysctl
// and sw_vers, chosen by the name the program was started under (each is a link to this one
// program in the tools folder of a test). Control files beside the link change the behaviour:
//   <tool>.hang  the tool never ends        <tool>.fail  the tool exits with 1
//   <tool>.out   text printed instead of the normal answer (zipinfo, sysctl, sw_vers)
//   hdiutil-detach.fail  "hdiutil detach" without -force fails
// Every call is appended to calls.log as "<tool> <args...>".
//
// codesign is strict: the requirement must be the Codex one word for word, and the bundle's
// Contents/_CodeSignature/seal must name the vendor's team and the app's identifier and list
// the SHA-256 of every file in the bundle; a changed, added or missing file fails.

#include "base/text.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool flag(const std::string& name) {
  return fs::exists(g_dir / name);
}

int zipinfo(const std::vector<std::string>& args) {
  if (flag("zipinfo.out")) {
    std::cout << slurp(g_dir / "zipinfo.out");
    return 0;
  }
  if (args.size() != 2 || args[0] != "-1") return 2;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, args[1].c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    std::cerr << "zipinfo: cannot open " << args[1] << "\n";
    return 9;
  }
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::cout << archive_entry_pathname(e) << "\n";
    archive_read_data_skip(a);
  }
  archive_read_free(a);
  return 0;
}

int ditto(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  std::error_code ec;
  fs::copy(args[0], args[1], fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::cerr << "ditto: " << ec.message() << "\n";
    return 1;
  }
  return 0;
}

// The disk image of the tests is a zip; attaching unpacks it at the mount point.
int attach(const std::string& image, const fs::path& mount) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, image.c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return 1;
  }
  archive* out = archive_write_disk_new();
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM);
  archive_entry* e = nullptr;
  int rc = 0;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string target = (mount / archive_entry_pathname(e)).string();
    archive_entry_set_pathname(e, target.c_str());
    if (archive_write_header(out, e) != ARCHIVE_OK) {
      rc = 1;
      break;
    }
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(a, &buf, &size, &offset) == ARCHIVE_OK) {
      archive_write_data_block(out, buf, size, offset);
    }
    archive_write_finish_entry(out);
  }
  archive_write_free(out);
  archive_read_free(a);
  return rc;
}

int hdiutil(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "attach") {
    std::string mount;
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "-mountpoint") mount = args[i + 1];
    }
    if (mount.empty() || args.size() < 3) return 2;
    return attach(args.back(), mount);
  }
  if (!args.empty() && args[0] == "detach" && args.size() >= 2) {
    const bool force = args.size() == 3 && args[2] == "-force";
    if (!force && flag("hdiutil-detach.fail")) return 16;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(args[1], ec)) fs::remove_all(e.path(), ec);
    return 0;
  }
  return 2;
}

const char* kRequirement =
    "anchor apple generic and identifier \"com.openai.codex\" and certificate "
    "1[field.1.2.840.113635.100.6.2.6] exists and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "
    "\"2DC432GLL2\"";

// What the seal records for every entry of a bundle: file bytes, or a link's target.
std::map<std::string, std::string> bundle_digests(const fs::path& app) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator();
       ++it) {
    const auto rel = it->path().lexically_relative(app).generic_string();
    if (rel == "Contents/_CodeSignature/seal") continue;
    if (it->is_symlink()) {
      out[rel] = qiro::sha256_hex("link:" + fs::read_symlink(it->path()).string());
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[rel] = qiro::sha256_hex(slurp(it->path()));
    }
  }
  return out;
}

int codesign(const std::vector<std::string>& args) {
  if (args.size() != 5 || args[0] != "--verify" || args[1] != "--deep" || args[2] != "--strict") {
    return 2;
  }
  if (args[3] != std::string("-R=") + kRequirement) {
    std::cerr << "codesign: unexpected requirement\n";
    return 2;
  }
  const fs::path app = args[4];
  std::ifstream seal(app / "Contents/_CodeSignature/seal");
  std::string head;
  if (!std::getline(seal, head) || head != "team 2DC432GLL2 id com.openai.codex") {
    std::cerr << app.string() << ": code object is not signed by the required team\n";
    return 3;
  }
  std::map<std::string, std::string> sealed;
  for (std::string line; std::getline(seal, line);) {
    auto sp = line.find(' ');
    if (sp == std::string::npos) return 3;
    sealed[line.substr(sp + 1)] = line.substr(0, sp);
  }
  if (sealed != bundle_digests(app)) {
    std::cerr << app.string() << ": a sealed resource is missing or invalid\n";
    return 3;
  }
  return 0;
}

int print_or(const std::string& tool, const std::string& fallback) {
  std::cout << (flag(tool + ".out") ? slurp(g_dir / (tool + ".out")) : fallback + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = argv[0];
  g_dir = self.parent_path();
  const std::string tool = self.filename().string();
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream log(g_dir / "calls.log", std::ios::app);
    log << tool;
    for (const auto& a : args) log << " " << a;
    log << "\n";
  }
  if (flag(tool + ".hang")) {
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  if (flag(tool + ".fail")) return 1;
  if (tool == "zipinfo") return zipinfo(args);
  if (tool == "ditto") return ditto(args);
  if (tool == "hdiutil") return hdiutil(args);
  if (tool == "codesign") return codesign(args);
  if (tool == "sysctl") return print_or("sysctl", "1");
  if (tool == "sw_vers") return print_or("sw_vers", "14.5");
  std::cerr << "unknown stand-in " << tool << "\n";
  return 2;
}
