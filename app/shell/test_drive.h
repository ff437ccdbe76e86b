#pragma once
// Test builds only: what a probe asks of the window itself, beyond what the page can do from
// inside: real key presses through the display server, the window's size, the desktop's light or
// dark appearance, and a trip to the tray and back. See test_drive.cpp for the requests.

#include <functional>
#include <string>
#include <string_view>

namespace qiro::app {

class Shell;

// Carries out `request` when it is one of the window requests and answers through `answer`
// (once, "ok" or why not), possibly later from the main loop. False when the request is not one
// of them; `answer` is then not called.
bool drive_window(Shell& shell, std::string_view request,
                  std::function<void(const std::string&)> answer);

}  // namespace qiro::app
