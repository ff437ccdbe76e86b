#pragma once
// The bridge's HTTP server on 127.0.0.1: port choice, start, graceful and hard stop, and the slot
// that holds the one running bridge of the process. The listener is the accept loop
// (accept_loop.h), each client is a connection (connection.h) and replies go out through the
// reply writer (reply_writer.h).

#include "base/app_error.h"
#include "base/log.h"
#include "bridge/bridge_state.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {

inline constexpr std::uint16_t kDefaultBridgePorts[] = {17861, 17862, 17863, 17864, 17865, 0};

// The candidate ports: 17861-17865 then a system-assigned one; in sandbox mode only the latter.
std::vector<std::uint16_t> default_bridge_ports(bool sandbox);

// The preferred port first (every other occurrence removed), then the candidates in order.
std::vector<std::uint16_t> port_order(const std::vector<std::uint16_t>& candidates,
                                      std::optional<std::uint16_t> preferred);

// "http://127.0.0.1:<port>/v1"
std::string bridge_url(std::uint16_t port);

// Trims the site origin and its trailing "/"; it must be https, or http with the host exactly
// 127.0.0.1 or localhost. Otherwise invalid_input "转换服务的上游地址无效。".
Result<std::string> bridge_upstream(std::string_view site_origin);

// Time limits, minimum rates and the connection cap of the bridge's own server side.
struct BridgeLimits {
  // A first request's head must have arrived within this.
  std::chrono::milliseconds header_timeout{30'000};
  // The longest pause while a request body is read; also the head start of the body's rate.
  std::chrono::milliseconds body_timeout{30'000};
  // Past its head start a request body must have arrived at this rate on average (bytes per
  // second; 0: no minimum), so that a client trickling its body is cut off.
  std::size_t min_body_rate = 64 * 1024;
  // A kept-alive connection waiting for its next request (head included) is closed after this.
  std::chrono::milliseconds idle_timeout{30'000};
  // A write to the client must be taken within this plus its size at min_send_rate (bytes per
  // second; 0: no minimum), so that a client that does not read its reply is cut off.
  std::chrono::milliseconds send_timeout{30'000};
  std::size_t min_send_rate = 64 * 1024;
  // A client that shut its sending side is asked now and then whether it is still there (a
  // heartbeat its reply's framing allows, see peer_watch.h). Where no heartbeat fits for this
  // long, it is taken as gone.
  std::chrono::milliseconds unanswerable_peer_grace{10'000};
  // Open client connections; 0: derived from the descriptor limit, raised to its hard limit.
  std::size_t max_connections = 0;
  // How long the hard stop waits for the connections to end before it stops the loops anyway.
  // A conversion under way on a CPU thread is still waited for: its result needs its loop.
  std::chrono::milliseconds hard_stop_wait{10'000};
};

// The connection cap for a descriptor limit.
std::size_t connection_cap(std::size_t descriptor_limit);

struct BridgeConfig {
  std::string site_origin;
  std::string version;
  // Where the bridge's log lines go: the launcher log of the application home.
  LogHome log_home;
  std::vector<std::uint16_t> candidate_ports = default_bridge_ports(false);
  std::optional<std::uint16_t> preferred_port;
  // Where on_died is called: the service's io_context, never one of the bridge's own loops.
  boost::asio::any_io_executor executor;
  // The bridge's own event loops, each run by one thread (0: one per core, at most four).
  // Connections, their upstream transfers and conversions run on them.
  unsigned event_loops = 0;
  BridgeLimits limits;
  UpstreamLimits upstream_limits;
  // Replaces the launcher-log sink (tests).
  std::function<void(std::string)> log_sink;
  // Wraps the site's streamed answers (tests: a body that fails part way).
  SiteBodyFilter site_body_filter;
  // Sees each head line and body piece of the site's answers as it arrives (tests: one that
  // throws).
  SiteBytesProbe site_bytes_probe;
};

class AcceptLoop;
class EventLoops;

// The running bridge. stop() stops accepting, closes idle connections and lets open requests
// finish. Destroying the handle is the hard stop: every transfer is cancelled, every connection
// closed and the bridge's loops are joined. Never destroy it on one of those loops.
class BridgeHandle {
 public:
  BridgeHandle();
  BridgeHandle(std::shared_ptr<AcceptLoop> server, std::unique_ptr<EventLoops> loops);
  ~BridgeHandle();
  BridgeHandle(BridgeHandle&&) noexcept;
  BridgeHandle& operator=(BridgeHandle&&) noexcept;

  std::uint16_t port() const;
  std::string url() const { return bridge_url(port()); }

  void stop();
  // After stop(): waits until every connection has finished; false on time-out.
  bool wait_stopped(std::chrono::milliseconds timeout);
  // Cancels upstream transfers still running (for the end of the process, after the drain).
  void abort_transfers();
  // Upstream transfers that have not ended yet.
  std::size_t active_transfers() const;

 private:
  void shut_down();

  std::shared_ptr<AcceptLoop> server_;
  std::unique_ptr<EventLoops> loops_;
};

// Binds the first free candidate port and starts serving. `on_died` is called once, on
// config.executor, when the accept loop fails for good (not after stop()).
Result<BridgeHandle> start_bridge_server(const BridgeConfig& config,
                                         std::function<void(std::string reason)> on_died = {});

// The service's bridge slot and bridge port: at most one bridge per process.
class BridgeSlot {
 public:
  BridgeSlot() = default;
  ~BridgeSlot();
  BridgeSlot(const BridgeSlot&) = delete;
  BridgeSlot& operator=(const BridgeSlot&) = delete;

  // The URL of the running bridge, starting one first when none runs. Starts are serialised;
  // while a bridge runs the config is not looked at.
  Result<std::string> start(const BridgeConfig& config);

  // The bound port; 0 while none runs (also after the server died).
  std::uint32_t port() const { return port_.load(); }

  // Called (on the config's executor) after a dead server was cleared out of the slot.
  void set_on_stopped(std::function<void()> callback);

  // Stops the running bridge, waits up to `grace` for open requests, then cancels what is left.
  void shutdown(std::chrono::milliseconds grace);

 private:
  void server_died(std::uint64_t generation, const std::string& reason,
                   const std::function<void(std::string)>& log);

  std::mutex mutex_;
  std::optional<BridgeHandle> handle_;
  std::uint64_t generation_ = 0;
  std::atomic<std::uint32_t> port_{0};
  std::function<void()> on_stopped_;
};

}  // namespace qiro::bridge
