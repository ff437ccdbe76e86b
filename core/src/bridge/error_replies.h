#pragma once
// Replies the bridge builds itself: JSON bodies, the error envelope Codex understands, event
// streams, and the mapping of the site's error answers into that envelope.

#include "base/json.h"
#include "bridge/reply.h"

#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

// Error value of the conversion code and of parsing an upstream answer.
struct ProxyError {
  enum class Kind { invalid_request, transform };
  Kind kind = Kind::transform;
  std::string text;

  static ProxyError invalid_request(std::string t) { return {Kind::invalid_request, std::move(t)}; }
  static ProxyError transform(std::string t) { return {Kind::transform, std::move(t)}; }
  // "Invalid request: {}" or "Transform error: {}".
  std::string to_string() const;
  bool operator==(const ProxyError&) const = default;
};

// {"error": {"message", "type", "code", "param": null}}; an absent code is null.
json::object error_envelope(std::string_view message, std::string_view type,
                            const std::optional<std::string>& code);

// Status with Content-Type "application/json" and the compact JSON text.
BridgeReply json_response(unsigned status, const json::value& value);
BridgeReply error_envelope_response(unsigned status, std::string_view message,
                                    std::string_view type,
                                    const std::optional<std::string>& code = std::nullopt);
// 200, "text/event-stream", "no-cache", each ready-made frame sent as the stream yields it.
// A missing stream answers 502 "回复转不回来。".
BridgeReply sse_response(std::unique_ptr<BodyStream> frames);

struct UpstreamErrorInfo {
  std::string message;
  std::string type;
  std::optional<std::string> code;
};
UpstreamErrorInfo map_upstream_error(unsigned status, std::string_view body);

// How a transfer failed, as far as the reply wording cares.
enum class TransportFailure { timeout, connect, other };
// "连接网站超时" / "连不上网站" / "和网站的连接出了问题".
std::string_view describe_network_error(TransportFailure failure);
// 502 "Qiro：{}，请检查网络后重试。".
BridgeReply network_error_response(TransportFailure failure);
// The bridge itself failed before its reply started (an exception, no memory left): 502
// "网站的回复转不回来。", blaming neither the network nor the site.
BridgeReply local_fault_response();

// The client's key from Authorization: "Bearer "/"bearer " removed, anything else used whole.
std::optional<std::string> bearer_token(const HeaderList& headers);

// The first max_chars characters (code points) of valid UTF-8 text.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

}  // namespace qiro::bridge
