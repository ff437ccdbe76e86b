#pragma once
// The bridge's own request and reply values. The server turns a BridgeRequest into a
// BridgeReply through the handler; a reply's body is either whole or pulled piece by piece.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro::bridge {

// Header list in arrival order; names keep the caller's spelling.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header, matched without regard to ASCII case; nullptr when absent.
const std::string* find_request_header(const HeaderList& headers, std::string_view name);

struct BridgeRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as received ("/" when none)
  HeaderList headers;
  std::string body;
};

// One pull from a streamed body.
struct BodyPiece {
  enum class Kind { data, end, failed };
  Kind kind = Kind::end;
  std::string bytes;  // for data; for failed, a short description of the failure (may be empty)

  static BodyPiece data(std::string b) { return {Kind::data, std::move(b)}; }
  static BodyPiece end() { return {Kind::end, {}}; }
  static BodyPiece failed() { return {Kind::failed, {}}; }
};

// A body that is produced while it is sent. next() is awaited by the connection's writer one
// piece at a time, so the source only has to produce when the client is ready for more.
// Destroying the stream before its end means the client went away: a source must then release
// whatever feeds it (an upstream transfer is cancelled). A source that fails ends its body (a
// converted one in-band); an exception that still leaves next() ends the reply by closing the
// connection, and is logged.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<BodyPiece> next() = 0;
  // The piece next() would give at once, taken without waiting; nothing when it would wait (or
  // the source cannot tell). Lets the writer send a head and the pieces already there in one
  // write.
  virtual std::optional<BodyPiece> ready_piece() { return std::nullopt; }
};

// The exception an awaited operation throws once its coroutine was cancelled (the client left):
// the end of the work, not a fault.
bool is_cancellation(std::exception_ptr error);

// Told of an exception that a body's source caught and turned into the end of its body.
using FaultSink = std::function<void(std::exception_ptr)>;

struct BridgeReply {
  unsigned status = 200;  // 100 to 999
  HeaderList headers;
  std::string body;                    // used when stream is null
  std::unique_ptr<BodyStream> stream;  // sent with chunked transfer coding when set
};

}  // namespace qiro::bridge
