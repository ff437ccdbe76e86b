#pragma once
// The request-side rules of the bridge: who may call it, which requests take the conversion
// road, and how a passed-through request is addressed and stripped.

#include "bridge/reply.h"

#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

inline constexpr std::size_t kMaxRequestBody = 100'663'296;  // 96 MiB
// Client text (model names, paths) in log lines is cut to this many characters.
inline constexpr std::size_t kLoggedClientTextChars = 200;

// 403 for a request that carries Origin or whose Host is not a loopback name; nothing when the
// caller may go on.
std::optional<BridgeReply> check_caller(const HeaderList& headers);

// The target without its query ("/" when empty).
std::string_view target_path(std::string_view target);

// "/responses", "/v1/responses" and their "/compact" forms.
bool is_conversion_path(std::string_view path);

// Trimmed, ASCII-lower-cased model id begins with "claude".
bool is_claude_model_id(std::string_view model);

// A target the pass-through refuses: not beginning with "/", or with a "." or ".." segment in
// its path, also when written with percent escapes.
bool is_unsafe_pass_through_target(std::string_view target);

// "/v1" put in front unless the target already is "/v1" or begins with "/v1/".
std::string pass_through_target(std::string_view target);

// Headers left out when a request goes to the site (hop-by-hop ones, Cookie and Expect).
bool drop_request_header(std::string_view name);
// Hop-by-hop headers left out of the site's answer.
bool drop_response_header(std::string_view name);
// Whether a header survives being written into our reply: a token name, and a value without
// control bytes other than tab.
bool is_sendable_header(std::string_view name, std::string_view value);

// A header value as text: nothing when absent or when it holds bytes other than tab and
// visible ASCII.
std::optional<std::string> visible_header(const HeaderList& headers, std::string_view name);

// Content-Type names an event stream ("text/event-stream" in any letter case, with parameters).
bool is_event_stream(const std::optional<std::string>& content_type);

}  // namespace qiro::bridge
