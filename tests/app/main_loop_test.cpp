#include "shell/main_loop.h"

#include "support/temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace qiro::app {
namespace {

// A closure on the main loop that throws must not unwind into GLib's C code: it is logged in the
// launcher log by its type (never its message) and the loop runs the next closure.
TEST(MainLoop, AClosureThatThrowsIsLoggedAndTheNextOneRuns) {
  test::TempDir dir;
  const test::ScopedEnv sandbox("QIRO_LAUNCHER_SANDBOX", "1");
  const test::ScopedEnv sandbox_dir("QIRO_LAUNCHER_SANDBOX_DIR", dir.path().c_str());
  bool next_ran = false;
  post_main([] { throw std::runtime_error("password sk-secret"); });
  post_main([&] { next_ran = true; });
  while (!next_ran) g_main_context_iteration(nullptr, TRUE);

  std::ifstream in(dir.path() / "app-home" / "logs" / "launcher.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" 主循环上的任务 意外中断：std::runtime_error")) << lines[0];
}

}  // namespace
}  // namespace qiro::app
