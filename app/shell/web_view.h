#pragma once
// Builds the main window's web view: embedded assets under qiro://app/, the command channel
// and the navigation rule.

#include <webkit2/webkit2.h>

#include <string_view>

namespace qiro::app {

class Shell;

struct WebViewOptions {
  bool developer_tools = false;    // never in a release build
  bool console_to_stdout = false;  // test runs only
};

// Adds `source` to `ucm` as a script run at document start in the top frame of the app's pages.
void add_app_script(WebKitUserContentManager* ucm, std::string_view source);

// A floating widget; the caller adds it to the window.
WebKitWebView* create_web_view(Shell& shell, const WebViewOptions& opts);

}  // namespace qiro::app
