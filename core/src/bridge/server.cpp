/*
 * Starts the local bridge. It checks the upstream origin, builds the shared BridgeState and the
 * event loops, binds the first free loopback port from a preferred-first order, and runs an
 * AcceptLoop. BridgeHandle owns the server and its loops and tears them down in a fixed order.
 * BridgeSlot holds at most one handle under a mutex, with a generation counter so that a died
 * report from an older server is ignored. Its shutdown asks for a graceful stop first and cancels
 * transfers only after the grace runs out.
 */
#include "bridge/server.h"

#include "base/log.h"
#include "bridge/accept_loop.h"
#include "bridge/bridge_state.h"
#include "bridge/event_loops.h"
#include "net/url_rules.h"

#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::vector<std::uint16_t> default_bridge_ports(bool sandbox) {
  // Only port 0 is tried, so the system picks a free port.
  if (sandbox) return {0};
  return {std::begin(kDefaultBridgePorts), std::end(kDefaultBridgePorts)};
}

// Puts the preferred port first and drops it from the rest. For example, candidates {8080, 8081}
// with 8081 preferred give {8081, 8080}, and with 9000 preferred they give {9000, 8080, 8081}.
std::vector<std::uint16_t> port_order(const std::vector<std::uint16_t>& candidates,
                                      std::optional<std::uint16_t> preferred) {
  std::vector<std::uint16_t> out;
  if (preferred) out.push_back(*preferred);
  for (auto p : candidates) {
    if (!preferred || p != *preferred) out.push_back(p);
  }
  return out;
}

std::string bridge_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

Result<std::string> bridge_upstream(std::string_view site_origin) {
  std::string upstream = trim_trailing_slashes(site_origin);
  // The scheme must be written in lower case, and the parsed URL must pass the address rule.
  bool scheme_ok = upstream.starts_with("https://") || upstream.starts_with("http://");
  if (!scheme_ok || !is_allowed_site_url(upstream)) {
    return app_error(code::kInvalidInput, "转换服务的上游地址无效。");
  }
  return upstream;
}

namespace {

// A configured sink wins; otherwise each line goes to append_log with the configured log home.
std::function<void(std::string)> log_function(const BridgeConfig& config) {
  if (config.log_sink) return config.log_sink;
  return [home = config.log_home](std::string line) { append_log(home, line); };
}

struct Bound {
  tcp::acceptor acceptor;
  std::uint16_t port;
};

Result<Bound> bind_first_free(asio::any_io_executor executor,
                              const std::vector<std::uint16_t>& ports) {
  std::string last_error;
  for (std::uint16_t port : ports) {
    tcp::acceptor acceptor(executor);
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    // Lets a port still held in TIME_WAIT be bound again.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    auto local = acceptor.local_endpoint(ec);
    // Reads back the port actually bound, which differs from the one asked for when port 0 was
    // asked. If the read fails, the requested port is reported.
    std::uint16_t bound = ec ? port : local.port();
    return Bound{std::move(acceptor), bound};
  }
  return app_error_owned(code::kIo,
                         "转换服务没有启动起来：本机的端口都被占用了（" + last_error + "）。");
}

}  // namespace

Result<BridgeHandle> start_bridge_server(const BridgeConfig& config,
                                         std::function<void(std::string)> on_died) {
  QIRO_ASSIGN(std::string upstream, bridge_upstream(config.site_origin));
  if (!config.executor) {
    return app_error(code::kIo, "转换服务没有启动起来（没有可用的执行器）。");
  }
  auto log = log_function(config);

  // The state is filled in completely before the server exists, then moved into AcceptLoop.
  auto state = std::make_shared<BridgeState>();
  state->upstream = std::move(upstream);
  state->version = config.version;
  state->upstream_limits = config.upstream_limits;
  state->log_sink = log;
  state->site_body_filter = config.site_body_filter;
  state->site_bytes_probe = config.site_bytes_probe;
  auto loops = std::make_unique<EventLoops>(config.event_loops, log);
  // The transfers learn every loop before any connection can start one.
  state->transfers.set_loops(loops->all());

  // The acceptor runs on the first loop's executor.
  auto bound = bind_first_free(loops->at(0).get_executor(),
                               port_order(config.candidate_ports, config.preferred_port));
  if (!bound.ok()) return std::move(bound).error();
  auto server =
      std::make_shared<AcceptLoop>(*loops, config.executor, std::move(bound->acceptor), bound->port,
                                   std::move(state), config.limits, std::move(on_died));
  server->run();
  log("本机转换服务已启动，端口 " + std::to_string(server->port()));
  return BridgeHandle(std::move(server), std::move(loops));
}

BridgeHandle::BridgeHandle(std::shared_ptr<AcceptLoop> server, std::unique_ptr<EventLoops> loops)
    : server_(std::move(server)), loops_(std::move(loops)) {}

BridgeHandle::BridgeHandle() = default;
BridgeHandle::BridgeHandle(BridgeHandle&&) noexcept = default;

BridgeHandle::~BridgeHandle() {
  shut_down();
}

// The server this handle held is shut down before it is replaced.
BridgeHandle& BridgeHandle::operator=(BridgeHandle&& other) noexcept {
  if (this != &other) {
    shut_down();
    server_ = std::move(other.server_);
    loops_ = std::move(other.loops_);
  }
  return *this;
}

// Does nothing on an empty or moved-from handle, so the destructor after an explicit shut_down or
// a move does no more work.
void BridgeHandle::shut_down() {
  if (!server_) return;
  server_->abort();
  // The wait's result is not checked: the loops are stopped either way.
  server_->wait_stopped(server_->limits().hard_stop_wait);
  loops_->stop_and_join();
  // Nothing runs on the loops any more. The CPU pools finish what they were given first: a
  // conversion still running there hands its result (and with it its request's coroutine) to
  // its loop, which must still exist. What the loops still hold is freed with them.
  server_->release_io();
  loops_.reset();
  server_.reset();
}

std::uint16_t BridgeHandle::port() const {
  // 0 when the handle holds no server.
  return server_ ? server_->port() : 0;
}

void BridgeHandle::stop() {
  if (server_) server_->stop();
}

bool BridgeHandle::wait_stopped(std::chrono::milliseconds timeout) {
  return !server_ || server_->wait_stopped(timeout);
}

void BridgeHandle::abort_transfers() {
  if (server_) server_->state().transfers.cancel_all();
}

std::size_t BridgeHandle::active_transfers() const {
  return server_ ? server_->state().transfers.active_count() : 0;
}

// The reset happens under the lock, so it cannot overlap start, shutdown or server_died.
BridgeSlot::~BridgeSlot() {
  std::lock_guard lock(mutex_);
  handle_.reset();
}

// Hands back the running bridge's URL if there is one. Otherwise it starts a new bridge under a
// new generation, which the died callback captures.
Result<std::string> BridgeSlot::start(const BridgeConfig& config) {
  std::lock_guard lock(mutex_);
  if (handle_) return handle_->url();
  std::uint64_t generation = ++generation_;
  auto log = log_function(config);
  auto started = start_bridge_server(config, [this, generation, log](std::string reason) {
    server_died(generation, reason, log);
  });
  if (!started.ok()) return std::move(started).error();
  handle_.emplace(std::move(started).value());
  port_.store(handle_->port());
  return handle_->url();
}

void BridgeSlot::set_on_stopped(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_stopped_ = std::move(callback);
}

// Ignores the report when no handle is held or the generation has moved on. For example, start
// gives generation 1 and shutdown raises it to 2, so a late report for 1 is dropped.
void BridgeSlot::server_died(std::uint64_t generation, const std::string& reason,
                             const std::function<void(std::string)>& log) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !handle_) return;
    handle_.reset();
    port_.store(0);
    callback = on_stopped_;
  }
  // The log line and the callback run outside the lock, so the callback can call start again
  // without blocking on mutex_.
  log("本机转换服务意外停止了（" + reason + "）");
  if (callback) callback();
}

// Takes the handle out and raises the generation under the lock, so a died report during the waits
// is ignored. If the graceful stop does not finish within grace, the transfers are cancelled and
// it waits once more. Whatever still runs after that is shut down by the handle's destructor.
void BridgeSlot::shutdown(std::chrono::milliseconds grace) {
  std::optional<BridgeHandle> handle;
  {
    std::lock_guard lock(mutex_);
    handle.swap(handle_);
    ++generation_;
  }
  if (!handle) return;
  handle->stop();
  if (!handle->wait_stopped(grace)) {
    handle->abort_transfers();
    handle->wait_stopped(grace);
  }
}

}  // namespace qiro::bridge
