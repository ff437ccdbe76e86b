#pragma once
// The page <-> shell command channel, without GTK: the script that gives the page
// window.__QIRO__, the checks on what the page sends, and the texts sent back.

#include "base/app_error.h"
#include "base/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qiro::app {

// Name of the WebKit script message handler the channel script posts to.
inline constexpr std::string_view kChannelHandler = "qiro";

// Largest call the page may send; command arguments are small JSON objects.
inline constexpr std::size_t kMaxCallBytes = 4u * 1024 * 1024;
inline constexpr std::size_t kMaxCommandNameBytes = 64;

// The user script run at document start in the main frame of pages from the app's scheme.
std::string_view channel_script();

struct ChannelCall {
  std::string name;
  json::object args;
};

// Reads one call as posted by the channel script: {"name": text, "args": object}. A missing or
// null "args" counts as {}. Anything else is refused with a text for the page.
Result<ChannelCall> parse_channel_call(std::string_view text);

// The answer text handed back to the channel script: {"ok": bool, "body": value}.
std::string channel_answer(bool ok, const json::value& body);
// A refusal by the shell itself: the page's promise rejects with this text.
std::string channel_refusal(std::string_view text);

// Script that delivers one event to the page's listeners.
std::string event_script(std::string_view event, const json::value& payload);

// True for an address of the app's own page: scheme "qiro" and host "app".
bool is_app_uri(std::string_view uri);

// The path of an app address ("/index.html"), or nothing for any other address.
std::optional<std::string> app_uri_path(std::string_view uri);

}  // namespace qiro::app
