/*
 * Exercises the file helpers on real files in throwaway folders: atomic writes and the modes they
 * leave, writes through symlinks, cleanup after failed writes and the root-bounded variant, then
 * random hex, private folders, optional reads, folder listing and path display. Each test makes
 * its own TempDir, so no test sees another's files. slurp and mode_of read results back through
 * read_file and stat. The failing cases also count folder entries, to show that no temporary file
 * outlived the call.
 */
#include "base/fs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

namespace qiro {
namespace {

using test::TempDir;

// Calls value() directly, so it is only meant for files the test expects to exist and be readable.
std::string slurp(const fs::path& p) {
  return read_file(p).value();
}
unsigned mode_of(const fs::path& p) {
  // Zero-initialised, so if stat fails the mode read back is 0 and the expectation fails instead
  // of comparing stray bits.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps only the permission, setuid, setgid and sticky bits, so a regular file whose st_mode is
  // 0100600 compares as 0600.
  return st.st_mode & 07777;
}

TEST(WriteAtomic, CreatesMissingParentsAndPrivateModes) {
  TempDir dir;
  // Neither a nor a/b exists yet, so the write must create both, and the innermost created folder
  // is expected at 0700.
  fs::path target = dir / "a/b/config.toml";
  ASSERT_TRUE(write_atomic(target, "x = 1\n").ok());
  EXPECT_EQ(slurp(target), "x = 1\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
}

TEST(WriteAtomic, ReplacesExistingFileAndForcesMode0600) {
  TempDir dir;
  fs::path target = dir / "state.json";
  ASSERT_TRUE(write_atomic(target, "old").ok());
  ::chmod(target.c_str(), 0644);
  // The file was widened to 0644 just before, so this empty rewrite shows the mode is reset to
  // 0600 rather than kept from the old file; an empty body is still a successful write.
  ASSERT_TRUE(write_atomic(target, "").ok());
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteAtomic, SymlinkTargetReplacesPointeeAndKeepsLink) {
  TempDir dir;
  fs::path real = dir / "real/settings.json";
  ASSERT_TRUE(write_atomic(real, "{}").ok());
  fs::path link = dir / "link.json";
  // The link points at a file that already exists; writing through it must change the pointee's
  // contents while the link itself stays a link.
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_atomic(link, "{\"a\":1}").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(slurp(real), "{\"a\":1}");
}

TEST(WriteAtomic, LeavesNoTemporaryFilesBehind) {
  TempDir dir;
  // Five overwrites of one name; afterwards the folder must hold exactly that one file, so no call
  // may leave its temporary behind.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(write_atomic(dir / "f", std::to_string(i)).ok());
  int count = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1);
}

TEST(WriteAtomic, FailureLeavesOldFileIntactAndCleansUp) {
  // A name that fits but leaves no room for the temporary file's longer one: its creation fails
  // whoever runs the test (root included), while the old file stays readable.
  TempDir dir;
  // On file systems with the common 255-byte name limit, 250 letters leave only 5 bytes for
  // whatever the temporary name adds.
  fs::path target = dir / std::string(250, 'n');
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(slurp(target), "keep");
  Status st = write_atomic(target, "new");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "io");
  // Only the message's fixed prefix is checked; the full message is printed if it differs.
  EXPECT_TRUE(st.error().message.starts_with("读写文件失败：")) << st.error().message;
  EXPECT_EQ(slurp(target), "keep");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // The single entry is the original file, so the failed attempt left nothing else in the folder.
  EXPECT_EQ(entries, 1);
}

TEST(WriteAtomic, FailedRenameKeepsTargetAndRemovesTemporary) {
  TempDir dir;
  fs::create_directories(dir / "target/inner");  // a rename over a non-empty folder fails
  // The target names a non-empty folder: the call must report io, leave the folder and its content
  // in place, and leave no .tmp file beside it.
  Status st = write_atomic(dir / "target", "new");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "io");
  EXPECT_TRUE(fs::is_directory(dir / "target/inner"));
  int entries = 0;
  // Only names ending in .tmp are counted, because the target folder itself is still an entry.
  for (const auto& e : fs::directory_iterator(dir.path()))
    entries += e.path().extension() == ".tmp";
  EXPECT_EQ(entries, 0);
}

TEST(WriteAtomic, RootIsAnInvalidPath) {
  // The root has an empty file name, and the call returns exactly this io error; the empty path is
  // only checked as refused.
  Status st = write_atomic("/", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), app_error("io", "路径无效。"));
  EXPECT_FALSE(write_atomic("", "x").ok());
}

TEST(WriteAtomic, WithinRootRefusesEscapingSymlink) {
  TempDir sandbox;
  TempDir outside;
  fs::create_directories(sandbox / "codex-home");
  // The link points at a file that does not exist yet, outside the sandbox, so following it would
  // create victim.toml there.
  fs::create_symlink(outside / "victim.toml", sandbox / "codex-home/config.toml");
  Status st = write_atomic_within(sandbox.path(), sandbox / "codex-home/config.toml", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "sandbox_guard");
  // Nothing appears outside, so the refusal comes before any write through the link.
  EXPECT_FALSE(fs::exists(outside / "victim.toml"));
  // A plain name in the same folder still succeeds, so the guard refuses the escaping link, not
  // the folder.
  EXPECT_TRUE(write_atomic_within(sandbox.path(), sandbox / "codex-home/other.toml", "x").ok());
  // No root, no limit (the writers outside sandbox mode).
  EXPECT_TRUE(write_atomic_within({}, outside / "free.toml", "x").ok());
  EXPECT_TRUE(fs::exists(outside / "free.toml"));
}

TEST(RandomHex, LengthAndAlphabet) {
  std::string h = random_hex(6);
  // Asking for 6 gives 12 characters, two lowercase hex digits for each requested byte.
  EXPECT_TRUE(std::regex_match(h, std::regex("[0-9a-f]{12}")));
  // Two 16-byte draws differ, so the output is not fixed; a match would need a 128-bit collision.
  EXPECT_NE(random_hex(16), random_hex(16));
}

TEST(FileHelpers, EnsurePrivateDirKeepsExistingModes) {
  TempDir dir;
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  // An existing folder at 0755 keeps its mode; only folders the call creates get 0700, as
  // new/inner shows.
  ASSERT_TRUE(ensure_private_dir(dir / "open").ok());
  EXPECT_EQ(mode_of(dir / "open"), 0755u);
  ASSERT_TRUE(ensure_private_dir(dir / "new/inner").ok());
  EXPECT_EQ(mode_of(dir / "new/inner"), 0700u);
}

TEST(FileHelpers, ReadMissingFileIsEmptyOptional) {
  TempDir dir;
  // A missing file is a successful result that holds no content, while read_file reports the same
  // absence as an io error.
  auto r = read_file_if_exists(dir / "nope");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(read_file(dir / "nope").error().code, "io");
}

// A folder that cannot be listed, the name too long for the file system among them, is an
// incomplete listing, not an exception.
TEST(FileHelpers, ListFolderNeverThrows) {
  TempDir dir;
  std::ofstream(dir / "a.zip") << "x";
  fs::create_directories(dir / "sub");
  FolderListing listed = list_folder(dir.path());
  EXPECT_TRUE(listed.complete);
  // The file and the sub-folder both count, so entries are not limited to files.
  EXPECT_EQ(listed.entries.size(), 2u);
  // Three ways to fail: a missing path, a regular file and a 300-byte name; each gives an empty
  // listing marked incomplete.
  for (const fs::path& bad : {dir / "missing", dir / "a.zip", dir / std::string(300, 'n')}) {
    FolderListing none = list_folder(bad);
    EXPECT_FALSE(none.complete) << bad;
    EXPECT_TRUE(none.entries.empty()) << bad;
  }
}

TEST(FileHelpers, PathDisplayAndParent) {
  // A name holding a byte that is not valid UTF-8 is shown with that byte replaced, and the
  // letters around it are kept.
  EXPECT_EQ(path_display_string(fs::path(std::string("a\xff") + "b")),
            "a\xEF\xBF\xBD"
            "b");
  // The parent is returned when there is one; a bare name has an empty parent, so the path itself
  // comes back.
  EXPECT_EQ(parent_or_self("/x/y"), fs::path("/x"));
  EXPECT_EQ(parent_or_self("y"), fs::path("y"));
}

}  // namespace
}  // namespace qiro
