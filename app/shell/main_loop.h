#pragma once
// Hands work to the GTK main loop from any thread. Window, web view, tray and dialogs are only
// touched there.

#include <functional>

namespace qiro::app {

// Queues fn to run on the main loop (never runs it inline, even on the main thread).
void post_main(std::function<void()> fn);

}  // namespace qiro::app
