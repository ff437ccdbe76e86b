#pragma once
// Calls to the site from a bridge request. The transfer runs on the event loop of the request's
// connection (libcurl's multi interface, see net/curl_loop.h) and hands the body over through a
// small bounded queue: when the client reads slowly the queue fills, the transfer is paused and
// libcurl stops reading the socket, so the site is slowed down instead of the bridge buffering
// without bound. Dropping the body (the client went away) takes the transfer off the loop at once.

#include "bridge/bridge_state.h"
#include "bridge/error_replies.h"
#include "bridge/reply.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace qiro::bridge {

// Bytes the queue between transfer and connection may hold before the transfer is paused.
inline constexpr std::size_t kUpstreamQueueBytes = 256 * 1024;
// libcurl's receive buffer for a transfer.
inline constexpr long kUpstreamReadBytes = 64 * 1024;
// The part of an upstream error body that is kept (and read).
inline constexpr std::size_t kUpstreamErrorBodyCap = 262'144;
// A whole (not streamed) upstream answer larger than this is refused.
inline constexpr std::size_t kUpstreamWholeBodyCap = 64u * 1024 * 1024;

class UpstreamTransfer;

class UpstreamBody : public BodyStream {
 public:
  explicit UpstreamBody(std::unique_ptr<UpstreamTransfer> transfer);
  ~UpstreamBody() override;
  UpstreamBody(const UpstreamBody&) = delete;
  UpstreamBody& operator=(const UpstreamBody&) = delete;

  boost::asio::awaitable<BodyPiece> next() override;
  std::optional<BodyPiece> ready_piece() override;

  enum class WholeStatus { complete, too_large, failed };
  struct Whole {
    WholeStatus status = WholeStatus::complete;
    std::string bytes;
    std::optional<HttpError> error;  // for failed
  };
  // Reads the rest of the body. Past `cap` bytes: with keep_prefix the first `cap` bytes are
  // the result and the transfer is stopped; without it the result is too_large.
  boost::asio::awaitable<Whole> read_all(std::size_t cap, bool keep_prefix);

  // The transfer's error once next() has answered failed.
  std::optional<HttpError> error() const;

 private:
  std::unique_ptr<UpstreamTransfer> transfer_;
};

struct UpstreamResponse {
  HttpResponseHead head;
  std::unique_ptr<UpstreamBody> body;
};

// Starts the request on the calling coroutine's event loop and waits for the head of the answer
// (or the transfer error). Nothing is sent when the coroutine was cancelled before (its client
// left). Must run on a loop of the bridge's EventLoops.
boost::asio::awaitable<HttpResult<UpstreamResponse>> open_upstream(
    std::shared_ptr<BridgeState> state, HttpRequest request);

TransportFailure transport_failure(const HttpError& error);

}  // namespace qiro::bridge
