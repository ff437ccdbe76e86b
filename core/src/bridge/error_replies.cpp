/*
 * Builds the replies the bridge writes itself and reads the site's error answers. Error replies go
 * through error_envelope_response, which wraps error_envelope in json_response. map_upstream_error
 * parses the body leniently and takes a message from the JSON, or else from the body text, then
 * passes it through shown_text. It copies "type" and a non-empty "code" from an "error" object,
 * and finally forces the code to "context_length_exceeded" when the message reads that way.
 * bearer_token and find_request_header read the client's headers.
 */
#include "bridge/error_replies.h"

#include "base/text.h"

#include <array>

namespace qiro::bridge {
namespace {

// Longest message, in code points, taken from a plain-text error body.
constexpr std::size_t kPlainMessageChars = 300;

// Invalid UTF-8 is repaired before trimming, so bytes that are only broken sequences or Unicode
// spaces still count as blank.
bool is_blank(std::string_view s) {
  return trim_unicode(to_valid_utf8(s)).empty();
}

// Steps 1.1 to 1.3 of the message search; nothing when the body text has to speak instead.
std::optional<std::string> message_from_json(const json::object& body) {
  // A blank "error" string or "error.message" ends the search with nothing, so the top-level
  // "message" is not consulted. An "error" object without a string message, or an "error" of
  // another type, falls through to the top-level "message".
  if (const json::value* err = find_member(body, "error")) {
    if (err->is_object()) {
      if (auto m = member_string(err->get_object(), "message")) {
        if (is_blank(*m)) return std::nullopt;
        return m;
      }
    } else if (err->is_string()) {
      std::string m(err->get_string());
      if (is_blank(m)) return std::nullopt;
      return m;
    }
  }
  if (auto m = member_string(body, "message")) {
    if (!is_blank(*m)) return m;
  }
  return std::nullopt;
}

std::string message_from_text(unsigned status, std::string_view body) {
  std::string text = to_valid_utf8(body);
  std::string_view trimmed = trim_unicode(text);
  // A body starting with '<' is taken for an HTML page and, like a blank body, gives way to a line
  // naming the status: status 503 with "<html>…" yields text ending in "HTTP 503".
  if (!trimmed.empty() && trimmed.front() != '<') {
    return std::string(cut_chars(trimmed, kPlainMessageChars));
  }
  return "网站返回了 HTTP " + std::to_string(status);
}

bool mentions_context_length(std::string_view message) {
  static constexpr std::array<std::string_view, 4> kNeedles = {
      "prompt is too long", "context window", "context_length", "exceeds the maximum"};
  // Only ASCII is lowered; the needles are lower case, so "Prompt Is Too Long" matches.
  std::string lower = to_lower_ascii(message);
  for (auto needle : kNeedles) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Bytes of 0x80 and above fail, so an Authorization value with any non-ASCII byte yields no key at
// all.
bool is_header_text_byte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E);
}

}  // namespace

std::string ProxyError::to_string() const {
  return (kind == Kind::invalid_request ? "Invalid request: " : "Transform error: ") + text;
}

// Counts only lead bytes, skipping 10xxxxxx continuation bytes, and cuts before the lead byte past
// the limit. "héllo" with 2 keeps "hé", three bytes; a limit of 0 gives an empty view.
std::string_view cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

json::object error_envelope(std::string_view message, std::string_view type,
                            const std::optional<std::string>& code) {
  json::object inner;
  inner["message"] = message;
  inner["type"] = type;
  // "code" and "param" are always present, as null when there is no value.
  if (code) {
    inner["code"] = *code;
  } else {
    inner["code"] = nullptr;
  }
  inner["param"] = nullptr;
  json::object outer;
  outer["error"] = std::move(inner);
  return outer;
}

BridgeReply json_response(unsigned status, const json::value& value) {
  BridgeReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = json::serialize(value);
  return reply;
}

BridgeReply error_envelope_response(unsigned status, std::string_view message,
                                    std::string_view type, const std::optional<std::string>& code) {
  return json_response(status, error_envelope(message, type, code));
}

BridgeReply sse_response(std::unique_ptr<BodyStream> frames) {
  // A missing stream becomes a 502 envelope instead of an empty 200 event stream.
  if (!frames) return error_envelope_response(502, "回复转不回来。", "server_error");
  BridgeReply reply;
  reply.status = 200;
  reply.headers.emplace_back("Content-Type", "text/event-stream");
  reply.headers.emplace_back("Cache-Control", "no-cache");
  reply.stream = std::move(frames);
  return reply;
}

UpstreamErrorInfo map_upstream_error(unsigned status, std::string_view body) {
  // Defaults used when the body offers no "error" object: type "server_error", no code.
  UpstreamErrorInfo info{{}, "server_error", std::nullopt};
  // Duplicate members are tolerated here: this only digs a message out of an error page.
  auto parsed = parse_json(body, JsonParseOptions{kJsonMaxDepth, false});
  const json::object* obj = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;

  std::optional<std::string> message = obj ? message_from_json(*obj) : std::nullopt;
  // Codex shows the message: characters that would reorder how it shows are dropped.
  info.message = shown_text(message ? *message : message_from_text(status, body));

  if (obj) {
    if (const json::value* err = find_member(*obj, "error"); err && err->is_object()) {
      if (auto t = member_string(err->get_object(), "type")) info.type = std::move(*t);
      // An empty code string is ignored, so the code stays absent rather than "".
      if (auto c = member_string(err->get_object(), "code"); c && !c->empty()) {
        info.code = std::move(*c);
      }
    }
  }
  // Applied last, so it replaces any code the site sent and also fires on messages taken from
  // plain text.
  if (mentions_context_length(info.message)) info.code = "context_length_exceeded";
  return info;
}

std::string_view describe_network_error(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::timeout:
      return "连接网站超时";
    case TransportFailure::connect:
      return "连不上网站";
    case TransportFailure::other:
      break;
  }
  return "和网站的连接出了问题";
}

BridgeReply network_error_response(TransportFailure failure) {
  std::string message = "Qiro：";
  message += describe_network_error(failure);
  message += "，请检查网络后重试。";
  return error_envelope_response(502, message, "server_error");
}

BridgeReply local_fault_response() {
  return error_envelope_response(502, "网站的回复转不回来。", "server_error");
}

std::optional<std::string> bearer_token(const HeaderList& headers) {
  const std::string* value = find_request_header(headers, "authorization");
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (!is_header_text_byte(c)) return std::nullopt;
  }
  std::string_view text = trim_ascii(*value);
  // Only these two spellings are stripped, and the token is trimmed again afterwards. "Basic xyz"
  // is returned whole as the key.
  if (text.size() > 6 && (text.starts_with("Bearer ") || text.starts_with("bearer "))) {
    text.remove_prefix(7);
  }
  text = trim_ascii(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

const std::string* find_request_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // Comparing lengths first avoids lowering names that cannot match; the first header with that
    // name wins.
    if (k.size() == name.size() && to_lower_ascii(k) == to_lower_ascii(name)) return &v;
  }
  return nullptr;
}

}  // namespace qiro::bridge
