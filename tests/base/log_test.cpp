#include "base/log.h"

#include "base/fs.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>

namespace qiro {
namespace {

using test::TempDir;

TEST(LogLine, FormatTable) {
  struct Case {
    std::uint64_t secs;
    std::string msg;
    std::string want;
  } cases[] = {
      {1704096309, "hello", "19723 08:05:09Z hello"},
      {0, "", "0 00:00:00Z "},
      {86399, "a\nb", "0 23:59:59Z a b"},
      {86400, "tab\there\rcr\x1b[31m", "1 00:00:00Z tab here cr [31m"},
      {5, "c1\xC2\x85next 中文", "0 00:00:05Z c1 next 中文"},
      // Bidirectional formatting characters are dropped (U+202E, U+2066, U+200E, U+061C); their
      // neighbour U+202F stays.
      {6,
       "txt.\xE2\x80\xAE"
       "exe\xE2\x81\xA6"
       "a\xE2\x80\x8E"
       "b\xD8\x9C\xE2\x80\xAF!",
       "0 00:00:06Z txt.exeab\xE2\x80\xAF!"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.secs, c.msg), c.want) << c.msg;
}

TEST(AppendLog, WritesOneLinePerEntry) {
  TempDir home;
  append_log(test::app_home_paths(home.path()), "first");
  append_log(test::app_home_paths(home.path()), "second\nline");
  std::string text = read_file(home / "logs/launcher.log").value();
  std::regex line("\\d+ \\d\\d:\\d\\d:\\d\\dZ first\n\\d+ \\d\\d:\\d\\d:\\d\\dZ second line\n");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(AppendLog, RotatesOnlyAboveOneMillionBytes) {
  TempDir home;
  fs::create_directories(home / "logs");
  fs::path log = home / "logs/launcher.log";
  ASSERT_TRUE(write_atomic(home / "logs/launcher.log.old", "previous").ok());
  ASSERT_TRUE(write_atomic(log, std::string(1'000'000, 'x')).ok());
  append_log(test::app_home_paths(home.path()), "at limit");
  EXPECT_GT(fs::file_size(log), 1'000'000u);
  EXPECT_EQ(read_file(home / "logs/launcher.log.old").value(), "previous");
  append_log(test::app_home_paths(home.path()), "after rotation");
  std::string old = read_file(home / "logs/launcher.log.old").value();
  EXPECT_GT(old.size(), 1'000'000u);
  EXPECT_NE(old.find("at limit"), std::string::npos);
  std::string fresh = read_file(log).value();
  EXPECT_NE(fresh.find("after rotation"), std::string::npos);
  EXPECT_EQ(fresh.find("at limit"), std::string::npos);
}

TEST(AppendLog, UnwritableHomeIsIgnored) {
  append_log(test::app_home_paths("/proc/qiro-no-such-home"), "lost");  // must not throw or crash
}

// The sandbox folder is resolved once when the LogHome is made; the log file is still judged on
// every line, so a log folder that becomes a link out of the sandbox stops the writes.
TEST(AppendLog, SandboxRootResolvedOnceLogFileCheckedEveryLine) {
  TempDir real;
  TempDir outside;
  TempDir links;
  // The sandbox folder is reached through a link; lines inside it are written all the same.
  fs::create_symlink(real.path(), links / "sandbox");
  Paths p;
  p.sandbox = true;
  p.sandbox_dir = links / "sandbox";
  p.app_home = links / "sandbox/app-home";
  const LogHome home = p;
  append_log(home, "inside");
  EXPECT_NE(read_file(real / "app-home/logs/launcher.log").value().find("inside"),
            std::string::npos);

  fs::remove_all(real / "app-home/logs");
  fs::create_symlink(outside.path(), real / "app-home/logs");
  append_log(home, "escaped");
  EXPECT_FALSE(fs::exists(outside / "launcher.log"));
}

TEST(LogFailure, WritesOnlyErrors) {
  TempDir home;
  Result<int> ok = log_failure(Result<int>(5), test::app_home_paths(home.path()), "动作");
  EXPECT_EQ(ok.value(), 5);
  EXPECT_FALSE(fs::exists(home / "logs/launcher.log"));
  auto err = app_error("server", "网站暂时出了点问题，请稍后重试。");
  Result<int> bad = log_failure(Result<int>(err), test::app_home_paths(home.path()), "更新密钥");
  EXPECT_EQ(bad.error(), err);
  std::string text = read_file(home / "logs/launcher.log").value();
  EXPECT_NE(text.find("Z 更新密钥 失败 [server] 网站暂时出了点问题，请稍后重试。\n"),
            std::string::npos);
}

}  // namespace
}  // namespace qiro
