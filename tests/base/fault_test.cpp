#include "base/fault.h"

#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qiro {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The work's exception ends at the guard as one log line: what ran and the exception's type,
// never its message. Work that ends well logs nothing.
TEST(RunGuarded, LogsAnEscapingExceptionByItsTypeOnly) {
  test::TempDir home;
  const Paths paths = test::app_home_paths(home.path());
  EXPECT_TRUE(run_guarded(paths, "定时刷新账户", [] {}));
  EXPECT_FALSE(run_guarded(paths, "定时刷新账户", [] { throw std::logic_error("pw sk-secret"); }));
  EXPECT_FALSE(run_guarded(LogHome(paths), "主循环上的任务", [] { throw 7; }));
  const auto lines = lines_of(home.path() / "logs" / "launcher.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" 定时刷新账户 意外中断：std::logic_error")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" 主循环上的任务 意外中断：未知的异常")) << lines[1];
}

TEST(RunGuarded, WithoutALogHomeTheLineGoesToStandardError) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(
      run_guarded(LogHome(), "后台线程上的任务", [] { throw std::out_of_range("sk-secret"); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "后台线程上的任务 意外中断：std::out_of_range\n");
}

// A system error, the standard one or Boost's (which Asio throws), is told by its code's text as
// well; its message is left out like any other.
TEST(ExceptionKind, ASystemErrorAddsItsCodeText) {
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const auto refused =
      boost::system::errc::make_error_code(boost::system::errc::connection_refused);
  struct Case {
    const char* name;
    std::exception_ptr fault;
    std::string kind;
  };
  const Case cases[] = {
      {"standard", std::make_exception_ptr(std::system_error(denied, "sk-secret")),
       "std::system_error（" + denied.message() + "）"},
      {"Boost", std::make_exception_ptr(boost::system::system_error(refused, "sk-secret")),
       "boost::system::system_error（" + refused.message() + "）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exception_kind(c.fault), c.kind);
  }
}

}  // namespace
}  // namespace qiro
