/*
 * Request-side guards of the bridge. A request is answered only when it carries no Origin and its
 * Host is a loopback name. Only POSTs to the responses paths with a model starting with "claude"
 * take the conversion road. Pass-through targets are refused when any path segment decodes to "."
 * or "..", and otherwise get a "/v1" prefix. Headers are filtered in both directions with
 * case-insensitive name lists, and only token names with values free of control bytes other than
 * tab are written back.
 */
#include "bridge/guards.h"

#include "base/text.h"
#include "bridge/error_replies.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>

namespace qiro::bridge {
namespace {

namespace beast = boost::beast;

// Tab and 0x20 to 0x7E only; any byte of 0x80 or above fails.
bool is_visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds 'A'–'Z' onto 'a'–'z', so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a '%' followed by two hex digits is decoded; any other '%' is kept as it is. "%2e%2E"
// becomes "..".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// A decoded segment may itself contain "/" (from "%2F"); each piece is checked.
bool is_dot_segment(std::string_view raw) {
  std::string decoded = percent_decode(raw);
  std::string_view rest = decoded;
  for (;;) {
    // Backslash also splits, so "%2e%2e%2Fx" decodes to "../x" and its first piece ".." is caught.
    std::size_t cut = rest.find_first_of("/\\");
    std::string_view piece = rest.substr(0, cut);
    if (piece == "." || piece == "..") return true;
    if (cut == std::string_view::npos) return false;
    rest.remove_prefix(cut + 1);
  }
}

bool in_list(std::string_view name, const auto& list) {
  // beast::iequals compares ASCII case-insensitively, so "Content-Length" matches
  // "content-length".
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view entry) { return beast::iequals(entry, name); });
}

}  // namespace

std::optional<BridgeReply> check_caller(const HeaderList& headers) {
  static constexpr std::string_view kForbidden = "Qiro 的本机转换服务只接受这台电脑上的程序。";
  auto forbidden = [] { return error_envelope_response(403, kForbidden, "forbidden"); };
  // Any Origin header refuses the request, whatever its value.
  if (find_request_header(headers, "origin")) return forbidden();
  std::string host = visible_header(headers, "host").value_or("");
  std::string_view name = host;
  // The port is cut at the last colon: "[::1]:8080" gives "[::1]" and "localhost:1234" gives
  // "localhost". A missing or non-visible Host becomes empty and is refused.
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  if (name == "[::1]" || name == "127.0.0.1" || name == "localhost") return std::nullopt;
  return forbidden();
}

std::string_view target_path(std::string_view target) {
  // Cut at the first '?'; a target of "?a=1" leaves an empty path, which becomes "/".
  std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

bool is_conversion_path(std::string_view path) {
  // Exact matches only, so "/responses/" or "/v2/responses" stay off the conversion road.
  return path == "/responses" || path == "/v1/responses" || path == "/responses/compact" ||
         path == "/v1/responses/compact";
}

bool is_claude_model_id(std::string_view model) {
  // Invalid UTF-8 is repaired and the id trimmed first: "  Claude-x" counts.
  return to_lower_ascii(trim_unicode(to_valid_utf8(model))).starts_with("claude");
}

bool is_unsafe_pass_through_target(std::string_view target) {
  if (!target.starts_with('/')) return true;
  std::string_view path = target_path(target);
  // The leading slash is dropped so the first piece is the first real segment; the query is never
  // examined. "/a/%2E%2E/b" is refused.
  path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    if (is_dot_segment(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

std::string pass_through_target(std::string_view target) {
  if (target.empty()) target = "/";
  // "/models" becomes "/v1/models", while "/v1x" is not "/v1/…" and becomes "/v1/v1x".
  if (target == "/v1" || target.starts_with("/v1/")) return std::string(target);
  return "/v1" + std::string(target);
}

bool drop_request_header(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kDropped = {
      "host", "te", "trailer", "upgrade", "connection", "keep-alive", "content-length",
      "accept-encoding", "proxy-connection", "transfer-encoding", "proxy-authorization",
      // The site never needs the caller's cookies; forwarding them would leak them.
      "cookie",
      // The bridge has answered the expectation itself and holds the whole body; passed on,
      // it would make the transfer wait for a 100 answer from the site first.
      "expect"};
  return in_list(name, kDropped);
}

bool drop_response_header(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kDropped = {
      "te",         "trailer",        "upgrade",          "connection",
      "keep-alive", "content-length", "content-encoding", "transfer-encoding"};
  return in_list(name, kDropped);
}

bool is_sendable_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  // Control bytes other than tab (DEL included) have no place in a field value.
  for (unsigned char c : value) {
    // Bytes of 0x80 and above pass here, unlike in is_visible_ascii.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string> visible_header(const HeaderList& headers, std::string_view name) {
  const std::string* value = find_request_header(headers, name);
  // Only the first header with that name is looked at.
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return *value;
}

bool is_event_stream(const std::optional<std::string>& content_type) {
  if (!content_type || !is_visible_ascii(*content_type)) return false;
  // A substring search, so "Text/Event-Stream; charset=utf-8" counts.
  return to_lower_ascii(*content_type).find("text/event-stream") != std::string::npos;
}

}  // namespace qiro::bridge
