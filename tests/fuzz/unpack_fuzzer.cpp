// Fuzz target for the package unpacker: any bytes, read as a zip and as a tar(.gz) package, are
// unpacked into a fresh folder beside a sentinel folder. Whatever the outcome, nothing may appear
// outside the unpack folder, no link in it may lead outside it, and no unpacked file or folder
// may keep a setuid, setgid or world-writable bit. A broken rule aborts (a finding).
//
// The seeds are small packages of the shapes the unpacker must judge: app-like trees, folder
// links, chains of links, climbing names and targets, and unsafe modes; zip entries are stored
// and the tar seeds uncompressed, so mutations reach the entry headers.

#include "codex/zip_unpack.h"
#include "fakes/archive_bytes.h"
#include "fuzz_target.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using qiro::test::ArchiveEntry;
using qiro::test::ArchiveFormat;

const std::vector<std::vector<ArchiveEntry>>& seed_packages() {
  static const std::vector<std::vector<ArchiveEntry>> packages = {
      {{"Codex.app/", "", ArchiveEntry::Dir, 0755},
       {"Codex.app/Contents/", "", ArchiveEntry::Dir, 0755},
       {"Codex.app/Contents/Info.plist", "<plist><dict></dict></plist>"},
       {"Codex.app/Contents/MacOS/Codex", "#!/bin/sh\n", ArchiveEntry::File, 0755},
       {"Codex.app/Contents/Frameworks/K.framework/Versions/A/K", "k"},
       {"Codex.app/Contents/Frameworks/K.framework/Versions/Current", "A", ArchiveEntry::Link},
       {"Codex.app/Contents/Frameworks/K.framework/K", "Versions/Current/K", ArchiveEntry::Link}},
      // One link to a folder, a second through the first.
      {{"a/b/", "", ArchiveEntry::Dir, 0755},
       {"a/b/up", "..", ArchiveEntry::Link},
       {"l2", "a/b/up/../../x", ArchiveEntry::Link},
       {"Codex.app/Contents/Info.plist", "", ArchiveEntry::Link}},
      // A part that exists only later.
      {{"p/", "", ArchiveEntry::Dir, 0755},
       {"early", "p/q/../../x", ArchiveEntry::Link},
       {"p/q", "..", ArchiveEntry::Link}},
      {{"s/", "", ArchiveEntry::Dir, 06777}, {"s/run", "x", ArchiveEntry::File, 06777}},
      {{"../out", "x"}, {"/abs", "x"}, {"l", "/etc", ArchiveEntry::Link}},
      {{"loop1", "loop2", ArchiveEntry::Link}, {"loop2", "loop1", ArchiveEntry::Link}},
  };
  return packages;
}

// Every folder of the tree gets its owner's full access back, so it can be walked and removed.
void open_up(const fs::path& root) {
  std::error_code ec;
  ::chmod(root.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
}

[[noreturn]] void finding(const char* what, const fs::path& p) {
  std::fprintf(stderr, "unpack fuzzer: %s: %s\n", what, p.c_str());
  std::abort();
}

// Whether the link at `rel` leads outside the folder, as the system resolves it: the kernel's
// own walk confined below the folder refuses a climb past it even when what lies beyond does not
// exist. Without that walk, a link whose end exists is resolved in full instead.
bool leads_outside(int inside_fd, const fs::path& inside, const std::string& rel) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, inside_fd, rel.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return false;
  }
  // Where the call is missing or filtered out (a seccomp filter answers EPERM), the walk below.
  if (errno != ENOSYS && errno != EPERM) return errno == EXDEV;
#endif
  std::error_code ec;
  const fs::path real = fs::canonical(inside / rel, ec);
  if (ec) return false;
  const auto up = real.lexically_relative(fs::canonical(inside));
  return up.empty() || *up.begin() == "..";
}

// The rules every unpacked tree keeps, whatever the outcome.
void check_tree(const fs::path& inside) {
  const int inside_fd = ::open(inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (inside_fd < 0) std::abort();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(inside, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) != 0) {
      finding("an unsafe mode was kept", it->path());
    }
    if (S_ISLNK(st.st_mode) &&
        leads_outside(inside_fd, inside, it->path().lexically_relative(inside).string())) {
      finding("a link leads outside", it->path());
    }
  }
  ::close(inside_fd);
}

// The process's own folder under the system's temporary folder, removed when it exits normally
// (after a finding it stays, with the tree that broke a rule).
const fs::path& work_root() {
  static const qiro::test::TempDir root;
  return root.path();
}

// Only the expected names may be in a folder above the unpack folder.
void expect_only(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    bool known = false;
    for (const char* n : names) known = known || entry.path().filename() == n;
    if (!known) finding("something was written outside the unpack folder", entry.path());
  }
}

void run_one(const std::string& bytes, bool zip) {
  const fs::path& root = work_root();
  const fs::path package = root / "package";
  qiro::test::write_bytes(package, bytes);
  // The unpack folder sits three levels down, so that a climb of up to three levels lands in a
  // folder that is looked at.
  const fs::path run = root / "run";
  const fs::path inside = run / "in" / "unpacked";
  std::error_code ec;
  fs::create_directories(inside, ec);
  if (ec) std::abort();
  const qiro::UnpackLimits limits{1ULL << 20, 2000};
  if (zip) {
    (void)qiro::unpack_zip(package, inside, limits);
  } else {
    (void)qiro::unpack_tar_gz(package, inside, limits);
  }
  open_up(run);
  expect_only(root, {"package", "run"});
  expect_only(run, {"in"});
  expect_only(run / "in", {"unpacked"});
  check_tree(inside);
  fs::remove_all(run, ec);
}

}  // namespace

std::vector<std::string> qiro_fuzz_seeds() {
  std::vector<std::string> seeds;
  for (const auto& p : seed_packages()) {
    seeds.push_back(qiro::test::make_archive(p, ArchiveFormat::StoredZip));
    seeds.push_back(qiro::test::make_archive(p, ArchiveFormat::Tar));
  }
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  run_one(bytes, true);
  run_one(bytes, false);
  return 0;
}
