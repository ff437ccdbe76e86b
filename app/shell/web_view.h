#pragma once
// Builds the main window's web view: embedded assets under qiro://app/, the command channel
// and the navigation rule.

#include <webkit2/webkit2.h>

namespace qiro::app {

class Shell;

struct WebViewOptions {
  bool developer_tools = false;    // never in a release build
  bool console_to_stdout = false;  // test runs only
};

// A floating widget; the caller adds it to the window.
WebKitWebView* create_web_view(Shell& shell, const WebViewOptions& opts);

}  // namespace qiro::app
