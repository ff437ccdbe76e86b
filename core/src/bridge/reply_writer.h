#pragma once
// Writes a reply to the client: a whole body with its head in one write, a streamed body piece
// by piece in chunks (an HTTP/1.0 client gets it close-delimited), and a HEAD answer without a
// body. While a streamed body is sent the client is watched, so that one that is gone ends the
// stream, and its upstream transfer, at once. Each write must be taken by the client within its
// time limit; a client that does not read is cut off.

#include "bridge/client_io.h"
#include "bridge/reply.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>

namespace qiro::bridge {

// A write to the client must be done within `timeout` plus its size at `min_rate` bytes per
// second (0: no minimum).
struct WriteLimits {
  std::chrono::milliseconds timeout{30'000};
  std::size_t min_rate = 0;
};

// Writes the reply; false when the connection cannot carry another request.
boost::asio::awaitable<bool> write_reply(ClientIo& io, BridgeReply reply, bool keep_alive,
                                         bool head_request, unsigned version,
                                         const WriteLimits& limits);

}  // namespace qiro::bridge
