#pragma once
// The launcher's built-in application configuration: identity, the one window, the content
// security policy of its page and the updater settings. A constant record; nothing is read from
// a file for it.

#include "base/app_error.h"

#include <string>
#include <string_view>

namespace qiro::app {

inline constexpr std::string_view kProductName = "Qiro";
inline constexpr std::string_view kIdentifier = "com.qiroapi.rirudezuvidiz";
inline constexpr std::string_view kPackageName = "qiro-rirud-ezuvidiz";
inline constexpr std::string_view kDescription = "Qiro 客户端（Codex 启动器）";

// The page's own origin: the shell serves the embedded assets under qiro://app/.
inline constexpr std::string_view kAppScheme = "qiro";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kStartUri = "qiro://app/index.html";

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Qiro";
  int width = 960;
  int height = 640;
  int min_width = 820;
  int min_height = 620;
  bool centered = true;
  bool resizable = true;
};

struct UpdaterConfig {
  // Base64 of the updater's two-line public-key file; empty when this build has no updater key.
  std::string pubkey;
  bool require_signed_version = true;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  std::string csp;
  UpdaterConfig updater;
};

// The content security policy of the page, sent as a response header with every answer of the
// qiro: scheme. base-uri and form-action are closed as the page needs neither.
std::string content_security_policy(std::string_view shop_origin);

// The record itself.
AppContext generated_context();

// Builds the record on a thread of its own with an 8 MiB stack and waits for it. Fails only
// when the thread cannot be created.
Result<AppContext> build_context_on_thread();

}  // namespace qiro::app
