#pragma once
// Test builds only: after the page has loaded, runs the JavaScript function body named by
// QIRO_TEST_PROBE_JS in the page, writes its JSON result to QIRO_TEST_PROBE_OUT and a picture
// of the window to QIRO_TEST_PROBE_OUT + ".png". Then QIRO_TEST_PROBE_QUIT "1" quits, and
// "close" runs the window's close and tray behaviour and ends by closing the window, and "wait"
// quits once the file QIRO_TEST_PROBE_OUT + ".quit" exists. While the probe runs, it can take
// pictures of the window (see test_hooks.cpp) into QIRO_TEST_PICTURE_DIR.
//
// In sandbox mode only, the page's self-test driver can be given a plan: QIRO_TEST_SELFTEST_PLAN
// names a JSON file whose object `selftest_plan` answers, and every line the driver reports with
// `selftest_report` is appended to the file QIRO_TEST_SELFTEST_REPORT (with a picture of the
// window into QIRO_TEST_PICTURE_DIR). QIRO_TEST_SELFTEST_QUIT "1" quits once the driver's end line
// has arrived. QIRO_TEST_UPDATER_PUBKEY stands in for the build's updater key.
// Compiled out of release builds: there `selftest_plan` always answers null, `selftest_report`
// keeps nothing, and the updater key is the build's own.

#include "base/paths.h"
#include "commands/command_table.h"

#include <memory>
#include <optional>
#include <string>

namespace qiro::app {

class Shell;
struct SelfTest;

// Made before the command table is loaded, since the self-test commands are table entries; it
// outlives the dispatcher and the shell.
class TestHooks {
 public:
  explicit TestHooks(const Paths& paths);
  ~TestHooks();
  TestHooks(const TestHooks&) = delete;
  TestHooks& operator=(const TestHooks&) = delete;

  // The self-test commands' plan and report; empty unless a plan was given.
  SelfTestHooks selftest() const;
  // Once the window exists: the page probe, and the window the self-test takes pictures of.
  void install(Shell& shell);

 private:
  std::shared_ptr<SelfTest> selftest_;
};

// The updater key a test run hands in instead of the build's (sandbox mode only); nothing else.
std::optional<std::string> test_updater_pubkey(const Shell& shell);

}  // namespace qiro::app
