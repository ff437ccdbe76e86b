#pragma once
// Test builds only: after the page has loaded, runs the JavaScript function body named by
// QIRO_TEST_PROBE_JS in the page, writes its JSON result to QIRO_TEST_PROBE_OUT and a picture
// of the window to QIRO_TEST_PROBE_OUT + ".png". Then QIRO_TEST_PROBE_QUIT "1" quits, and
// "close" runs the window's close and tray behaviour and ends by closing the window, and "wait"
// quits once the file QIRO_TEST_PROBE_OUT + ".quit" exists. While the probe runs, it can take
// pictures of the window (see test_hooks.cpp) into QIRO_TEST_PICTURE_DIR.
// Compiled out of release builds.

namespace qiro::app {

class Shell;

void install_test_hooks(Shell& shell);

}  // namespace qiro::app
