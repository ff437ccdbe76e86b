/*
 * Tests the guarded write layer. write_codex_config and write_claude_settings take what an earlier
 * read saw, refuse when the file has changed since then, back up the old bytes under
 * app_home/backups with a meta.json, write, read back, and restore on a mismatch. Other tests
 * cover pruning of backup folders, reading of Claude settings bytes, remove_if_unchanged, JSON
 * value equality and UTC backup folder names. The fixture puts every home under a temp dir, and
 * read_now() captures the ConfigText that later acts as "what was read".
 */
#include "config/guarded_write.h"
#include "support/files.h"

#include "base/fs.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace qiro {
namespace {

using test::slurp;
using test::write_bytes;

namespace fs = std::filesystem;
using test::TempDir;

// The stat result is not checked: a failed call leaves st zeroed and the function returns 0. Only
// the permission bits are kept.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class GuardedWrite : public ::testing::Test {
 protected:
  GuardedWrite() {
    paths.app_home = dir / "app";
    paths.codex_home = dir / "codex";
    paths.claude_home = dir / "claude";
  }
  fs::path config() const { return paths.codex_home / "config.toml"; }
  // A missing config still reads successfully, as the absent-file tests show; the read-back then
  // describes an absent file.
  ConfigText read_now() { return read_config_text(config()).value(); }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(paths.app_home / "backups", ec))
      out.push_back(e.path());
    return out;
  }

  TempDir dir;
  Paths paths;
};

// Identical text makes no write and no backup, and the backups folder stays empty.
TEST_F(GuardedWrite, SameTextWritesNothing) {
  write_bytes(config(), "a = 1\n");
  auto r = write_codex_config(paths, read_now(), "a = 1\n", "apply");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->changed);
  EXPECT_FALSE(r->backup_dir);
  EXPECT_TRUE(backups().empty());
}

// The old file's BOM and CRLF endings are put back on LF-only new text. A backup name has 23
// characters, as in 20200101-000000Z-aaaaaa: 8 date digits, '-', 6 time digits, 'Z', '-', then 6
// more. That puts '-' at index 8 and 'Z' at index 15.
TEST_F(GuardedWrite, KeepsBomAndCrlfAndBacksUpWithMeta) {
  std::string old =
      "\xEF\xBB\xBF"
      "a = 1\r\n";
  write_bytes(config(), old);
  auto r = write_codex_config(paths, read_now(), "a = 2\nb = 3\n", "apply");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->changed);
  EXPECT_FALSE(r->rebuilt);
  EXPECT_EQ(slurp(config()),
            "\xEF\xBB\xBF"
            "a = 2\r\nb = 3\r\n");
  ASSERT_TRUE(r->backup_dir);
  EXPECT_EQ(slurp(*r->backup_dir / "config.toml"), old);
  std::string name = r->backup_dir->filename().string();
  EXPECT_EQ(name.size(), 23u);
  EXPECT_EQ(name[8], '-');
  EXPECT_EQ(name[15], 'Z');
  std::string meta = slurp(*r->backup_dir / "meta.json");
  // meta.json is one line that starts with the reason and then "at", and ends with the source
  // path.
  EXPECT_EQ(meta.rfind("{\"reason\":\"apply\",\"at\":", 0), 0u) << meta;
  EXPECT_NE(meta.find(",\"source\":\"" + config().string() + "\"}"), std::string::npos) << meta;
  EXPECT_EQ(meta.find('\n'), std::string::npos);
  // Backups hold keys: private folders and files.
  EXPECT_EQ(mode_of(*r->backup_dir), 0700u);
  EXPECT_EQ(mode_of(paths.app_home / "backups"), 0700u);
  EXPECT_EQ(mode_of(*r->backup_dir / "config.toml"), 0600u);
  EXPECT_EQ(mode_of(*r->backup_dir / "meta.json"), 0600u);
}

// A file with invalid UTF-8 is rewritten even when the text is unchanged, and rebuilt reports it.
// The written bytes equal read.text, the text the read produced, not the raw bytes.
TEST_F(GuardedWrite, NonUtf8FileIsAlwaysRewritten) {
  write_bytes(config(), "a = \"\xFF\"\n");
  ConfigText read = read_now();
  auto r = write_codex_config(paths, read, read.text, "apply");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->changed);
  EXPECT_TRUE(r->rebuilt);
  EXPECT_EQ(slurp(config()), read.text);
}

// Writing a new file needs no backup, and the Codex home is created with mode 0700. If the file
// appears after an absent read, the write is refused as config_changed and the other program's
// bytes are kept.
TEST_F(GuardedWrite, NewFileNeedsNoBackupButMustStillBeAbsent) {
  ConfigText read = read_now();
  auto r = write_codex_config(paths, read, "a = 1\n", "apply");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->changed);
  EXPECT_FALSE(r->backup_dir);
  EXPECT_EQ(mode_of(paths.codex_home), 0700u);

  fs::remove(config());
  ConfigText absent = read_now();
  write_bytes(config(), "theirs = 1\n");
  auto conflict = write_codex_config(paths, absent, "a = 1\n", "apply");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().code, "config_changed");
  EXPECT_EQ(conflict.error().message, "config.toml 刚刚被别的程序改动了，请再试一次。");
  EXPECT_EQ(slurp(config()), "theirs = 1\n");
}

// The backup is made before the change is detected and stays in place. It holds the bytes that
// were read, not the newer ones.
TEST_F(GuardedWrite, ChangedSinceReadIsRefusedAndTheBackupStays) {
  write_bytes(config(), "a = 1\n");
  ConfigText read = read_now();
  write_bytes(config(), "a = 9\n");
  auto r = write_codex_config(paths, read, "a = 2\n", "apply");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "config_changed");
  EXPECT_EQ(slurp(config()), "a = 9\n");
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(slurp(backups()[0] / "config.toml"), "a = 1\n");
}

// A folder at the config path makes the fresh read fail with io. It is not treated as a missing
// file, which would let the write go ahead.
TEST_F(GuardedWrite, UnreadableFileStopsTheWriteInsteadOfCountingAsAbsent) {
  ConfigText absent = read_now();
  fs::create_directories(config());  // a folder where the file should be: reading fails
  auto r = write_codex_config(paths, absent, "a = 1\n", "apply");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
  EXPECT_TRUE(fs::is_directory(config()));
}

// The after_write hook corrupts the file between the write and the read-back. The mismatch
// restores the previous bytes and reports io.
TEST_F(GuardedWrite, BadReadBackRestoresThePreviousBytes) {
  write_bytes(config(), "a = 1\n");
  WriteHooks hooks;
  hooks.after_write = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "garbled"; };
  auto r = write_codex_config(paths, read_now(), "a = 2\n", "apply", hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
  EXPECT_EQ(r.error().message, "写入后核对不一致，已恢复原来的配置。");
  EXPECT_EQ(slurp(config()), "a = 1\n");
}

// When there were no previous bytes, restoring means removing the new file.
TEST_F(GuardedWrite, BadReadBackOfANewFileRemovesIt) {
  WriteHooks hooks;
  hooks.after_write = [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "garbled"; };
  auto r = write_codex_config(paths, read_now(), "a = 2\n", "apply", hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(GuardedWrite, FailedRestoreSaysSo) {
  write_bytes(config(), "a = 1\n");
  WriteHooks hooks;
  // Replace the file by a non-empty folder: the read-back and the restore both fail.
  hooks.after_write = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directories(p / "x");
  };
  auto r = write_codex_config(paths, read_now(), "a = 2\n", "apply", hooks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
  // The message must start with the restore-failed wording and must not contain the phrase that
  // claims a restore.
  EXPECT_EQ(r.error().message.rfind("写入后核对不一致，恢复原来的配置也失败了：", 0), 0u)
      << r.error().message;
  EXPECT_EQ(r.error().message.find("已恢复"), std::string::npos);
}

// 31 existing folders plus the new one make 32. Pruning to 30 removes the two oldest names,
// ...000000Z and ...000001Z. Plain files are neither counted nor removed, even one with a
// backup-like name.
TEST(PruneBackups, KeepsTheNewestThirtyAndLeavesFilesAlone) {
  TempDir dir;
  fs::path app = dir / "app";
  fs::path b = app / "backups";
  for (int i = 0; i < 31; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "20200101-0000%02dZ-aaaaaa", i);
    fs::create_directories(b / name);
  }
  write_bytes(b / "stray.txt", "x");
  write_bytes(b / "00000000-000000Z-stray", "a file with a folder-like name");
  auto made =
      backup_file(test::app_home_paths(app), "bytes", "config.toml", dir / "config.toml", "apply");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::exists(*made));
  EXPECT_FALSE(fs::exists(b / "20200101-000000Z-aaaaaa"));
  EXPECT_FALSE(fs::exists(b / "20200101-000001Z-aaaaaa"));
  EXPECT_TRUE(fs::exists(b / "20200101-000002Z-aaaaaa"));
  EXPECT_TRUE(fs::exists(b / "stray.txt"));
  EXPECT_TRUE(fs::exists(b / "00000000-000000Z-stray"));
  int folders = 0;
  for (const auto& e : fs::directory_iterator(b)) folders += e.is_directory();
  EXPECT_EQ(folders, 30);
}

TEST(PruneBackups, NeverRemovesTheNewFolderNorFollowsLinks) {
  TempDir dir;
  fs::path app = dir / "app";
  fs::path b = app / "backups";
  // Thirty names that sort after any real backup, so the new one is the oldest by name.
  for (int i = 0; i < 30; ++i) fs::create_directories(b / ("99999999-" + std::to_string(i)));
  // A link to a folder outside, sorting first: removed as a link, its target untouched.
  fs::create_directories(dir / "outside");
  write_bytes(dir / "outside" / "precious", "keep me");
  fs::create_directory_symlink(dir / "outside", b / "00000000-link");
  auto made =
      backup_file(test::app_home_paths(app), "bytes", "config.toml", dir / "config.toml", "apply");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs::exists(*made / "config.toml"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "00000000-link")));
  EXPECT_EQ(slurp(dir / "outside" / "precious"), "keep me");
  EXPECT_FALSE(fs::exists(b / "99999999-0"));  // the oldest name after the link went too
}

TEST(ClaudeSettings, ReadingJudgesTheBytes) {
  struct Case {
    std::string bytes;
    bool invalid;
    std::size_t members;
  };
  // Empty text, whitespace or a lone BOM read as a valid empty object. Non-objects and truncated
  // JSON are invalid. Invalid UTF-8 inside a string is accepted, but before the object it is not.
  // previous always keeps the raw bytes.
  for (const auto& c : std::vector<Case>{{"", false, 0},
                                         {" \n\t", false, 0},
                                         {"\xEF\xBB\xBF", false, 0},
                                         {"\xEF\xBB\xBF{\"a\":1}", false, 1},
                                         {"[1]", true, 0},
                                         {"{\"a\":", true, 0},
                                         {"{\"a\":\"\xFF\"}", false, 1},
                                         {"\xFF{}", true, 0}}) {
    ClaudeSettingsFile f = parse_claude_settings_bytes(c.bytes);
    EXPECT_EQ(f.invalid, c.invalid) << c.bytes;
    EXPECT_EQ(f.settings.size(), c.members) << c.bytes;
    EXPECT_EQ(f.previous, c.bytes);
  }
  // A broken sequence reads as U+FFFD, as Claude Code reads it.
  EXPECT_EQ(parse_claude_settings_bytes("{\"a\":\"caf\xE9\"}").settings.at("a"),
            json::value("caf\xEF\xBF\xBD"));
}

// A missing file reads as success with no previous bytes. A file one byte over
// kClaudeSettingsMaxBytes is refused.
TEST(ClaudeSettings, MissingAndOversizedFiles) {
  TempDir dir;
  auto missing = read_claude_settings(dir.path());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->previous);
  write_bytes(dir / "settings.json", std::string(kClaudeSettingsMaxBytes + 1, ' '));
  auto big = read_claude_settings(dir.path());
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "Claude Code 的设置文件大得不正常，没有改动它。");
}

class ClaudeWrite : public GuardedWrite {
 protected:
  fs::path settings() const { return paths.claude_home / "settings.json"; }
};

// Key order and spacing do not matter: values are compared rather than bytes, so no write and no
// backup happen.
TEST_F(ClaudeWrite, SameSettingsInAnotherOrderAreNotWritten) {
  write_bytes(settings(), "{\"b\": 1, \"a\": {\"x\": [1, 2.5]}}");
  auto read = read_claude_settings(paths.claude_home).value();
  json::object same = parse_json("{\"a\": {\"x\": [1, 2.5]}, \"b\": 1}")->as_object();
  auto r = write_claude_settings(paths, read, same, "claude_apply");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->changed);
  EXPECT_TRUE(backups().empty());
}

// Settings are written as JSON with two-space indents and a trailing newline. The old bytes are
// backed up as claude-settings.json.
TEST_F(ClaudeWrite, WritesPrettyJsonWithABackup) {
  write_bytes(settings(), "{\"b\": 1}");
  auto read = read_claude_settings(paths.claude_home).value();
  json::object next = parse_json("{\"b\": 2, \"env\": {}}")->as_object();
  auto r = write_claude_settings(paths, read, next, "claude_apply");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(slurp(settings()), "{\n  \"b\": 2,\n  \"env\": {}\n}\n");
  ASSERT_TRUE(r->backup_dir);
  EXPECT_EQ(slurp(*r->backup_dir / "claude-settings.json"), "{\"b\": 1}");
}

// An invalid file is replaced, and rebuilt reports it. A file changed after the read is refused
// with the Claude-specific conflict message.
TEST_F(ClaudeWrite, InvalidFileIsReplacedAndConflictsAreRefused) {
  write_bytes(settings(), "not json");
  auto read = read_claude_settings(paths.claude_home).value();
  auto r = write_claude_settings(paths, read, {}, "claude_apply");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->rebuilt);
  EXPECT_EQ(slurp(settings()), "{}\n");

  auto again = read_claude_settings(paths.claude_home).value();
  write_bytes(settings(), "{\"theirs\": true}");
  json::object next{{"x", 1}};
  auto conflict = write_claude_settings(paths, again, next, "claude_apply");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().message, "Claude Code 的设置文件刚刚被别的程序改动了，请再试一次。");
}

// The file is deleted only when its bytes equal the given ones; otherwise the result is
// config_changed. A file that is already gone counts as success.
TEST(RemoveIfUnchanged, DeletesOnlyWhatWasRead) {
  TempDir dir;
  fs::path f = dir / "settings.json";
  write_bytes(f, "mine");
  auto changed = remove_if_unchanged(f, std::string("older"), "changed");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().code, "config_changed");
  EXPECT_TRUE(fs::exists(f));
  EXPECT_TRUE(remove_if_unchanged(f, std::string("mine"), "changed").ok());
  EXPECT_FALSE(fs::exists(f));
  EXPECT_TRUE(remove_if_unchanged(f, std::string("mine"), "changed").ok());
}

// Object key order is ignored but array order is not. An integer never equals a float of the same
// value (1 vs 1.0). The largest uint64 compares exactly.
TEST(JsonValuesEqual, NumbersByKind) {
  auto eq = [](const char* a, const char* b) {
    return json_values_equal(*parse_json(a), *parse_json(b));
  };
  EXPECT_TRUE(eq("{\"a\":1,\"b\":[true,null,\"s\"]}", "{\"b\":[true,null,\"s\"],\"a\":1}"));
  EXPECT_FALSE(eq("1", "1.0"));
  EXPECT_FALSE(eq("-1", "-1.0"));
  EXPECT_TRUE(eq("18446744073709551615", "18446744073709551615"));
  EXPECT_FALSE(eq("[1,2]", "[2,1]"));
  EXPECT_FALSE(eq("{\"a\":1}", "{\"a\":1,\"b\":2}"));
  EXPECT_FALSE(eq("null", "false"));
}

// 951782400 is 2000-02-29 00:00:00 UTC (946684800 for 2000-01-01 plus 59 days), and the extra 3661
// seconds add 01:01:01.
TEST(BackupNames, UtcTimeText) {
  EXPECT_EQ(backup_time_text(0), "19700101-000000Z");
  EXPECT_EQ(backup_time_text(951782400 + 3661), "20000229-010101Z");
}

}  // namespace
}  // namespace qiro
