#pragma once
// The one HTTP client of the launcher: a thin wrapper over libcurl. Every outgoing request goes
// through it so time-outs, redirect checks, body caps and proxy rules are the same everywhere.
//
// Transfers are blocking: call `send` / `send_streaming` from a blocking-pool thread (command
// tasks and background refreshes run there), never while holding the service mutex.

#include "base/app_error.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qiro {

// Default cap of a response body read whole (site replies, manifests).
inline constexpr std::size_t kDefaultBodyCap = 8u * 1024 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;
};
// In wire order; repeated headers (Set-Cookie) are kept as separate entries.
using HttpHeaders = std::vector<HttpHeader>;

// Case-insensitive look-ups by header name.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name);
std::vector<std::string> header_values(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Appended to the URL in this order, form-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
  // `send` fails with TooLarge once the body grows past this.
  std::size_t body_cap = kDefaultBodyCap;
  // Stops the transfer (TransportError::Cancelled) when requested from another thread.
  std::stop_token stop;

  HttpRequest& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
  // Sets the body and Content-Type application/json.
  HttpRequest& json_body(std::string text);
};

struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;        // of the final response only
  std::string effective_url;  // the address that gave this response (after followed redirects)
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::string effective_url;
};

enum class TransportError {
  Timeout,          // connect or whole-request/read time-out
  Connect,          // name resolution or connection refused / unreachable
  TooLarge,         // body beyond the request's cap
  RedirectRefused,  // reserved: a redirect answer is normally handed back, not failed
  Cancelled,        // stop token or a callback asked to stop
  Other,            // anything else (TLS, protocol, bad URL, bad header ...)
  LocalFault,       // this side could not take the answer in (no memory left): not the network's
                    // doing, nor the site's
};

struct HttpError {
  TransportError kind = TransportError::Other;
  std::string detail;  // libcurl's description, for logs only
  int status = 0;      // status of the answer when its head had arrived (TooLarge), else 0
};

std::string_view transport_error_name(TransportError e);

// The three user-facing network errors shared by every caller: code network with the time-out
// text, the connect text, or the generic text. TooLarge and Cancelled map to the generic text
// here; callers that give them another meaning test the kind first.
AppError network_error(const HttpError& e);

// A value or an HttpError.
template <typename T>
class HttpResult {
 public:
  HttpResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  HttpResult(HttpError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const HttpError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, HttpError> v_;
};

// Decides whether one redirect hop is followed. `target` is the absolute address of the next
// hop; `visited` lists the addresses requested so far, the one that answered with the redirect
// last. Answering false hands the redirect answer itself back to the caller.
using RedirectAllow =
    std::function<bool(std::string_view target, const std::vector<std::string>& visited)>;

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // Limit on the whole transfer (0: none).
  std::chrono::milliseconds total_timeout{0};
  // Longest wait for more data (0: none); a transfer that keeps moving is never cut by it.
  std::chrono::milliseconds read_timeout{0};
  // Redirects followed by hand; each hop must also pass `allow_redirect` when that is set.
  // 0: never followed, the 3xx answer goes back to the caller.
  int max_redirects = 0;
  RedirectAllow allow_redirect;
  // The owner's stop (the launcher's quit): once requested, a transfer under way ends within
  // about a second and a new one at once, both as TransportError::Cancelled.
  std::stop_token stop;
};

// Streaming receivers. on_head sees the final response's status and headers once; on_chunk each
// piece of body as it arrives. Either may return false to stop the transfer at once
// (TransportError::Cancelled). Blocking inside on_chunk holds the transfer back (back-pressure).
struct HttpStreamHandlers {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::string_view chunk)> on_chunk;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole body (up to request.body_cap).
  HttpResult<HttpResponse> send(const HttpRequest& request) const;
  // The same with a whole-transfer limit of its own in place of the client's (which may have
  // none).
  HttpResult<HttpResponse> send(const HttpRequest& request,
                                std::chrono::milliseconds total_timeout) const;

  // Sends the request and hands the answer to the handlers as it arrives. Answers the head of
  // the final response when the transfer ran to its end. The body cap does not apply.
  HttpResult<HttpResponseHead> send_streaming(const HttpRequest& request,
                                              const HttpStreamHandlers& handlers) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  struct CachePool;
  HttpResult<HttpResponse> send_whole(const HttpClientOptions& options,
                                      const HttpRequest& request) const;
  HttpClientOptions options_;
  std::unique_ptr<CachePool> pool_;
};

// NOPROXY list handed to libcurl: the environment's no_proxy/NO_PROXY plus the loopback names,
// so local addresses never go through a proxy.
std::string no_proxy_list();

}  // namespace qiro
