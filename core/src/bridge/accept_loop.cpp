#include "bridge/accept_loop.h"

#include "platform/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace qiro::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Descriptors kept free for the rest of the process.
constexpr std::size_t kReservedDescriptors = 64;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Accept failures that pass (out of descriptors or memory for a moment).
bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::interrupted ||
         ec == asio::error::try_again;
}

}  // namespace

std::size_t connection_cap(std::size_t descriptor_limit) {
  std::size_t usable =
      descriptor_limit > kReservedDescriptors ? descriptor_limit - kReservedDescriptors : 0;
  // Each client connection may hold a connection to the site as well.
  return std::max<std::size_t>(8, usable / 2);
}

BridgeLimits with_connection_cap(BridgeLimits limits) {
  if (limits.max_connections == 0) {
    limits.max_connections = connection_cap(raise_descriptor_limit());
  }
  return limits;
}

AcceptLoop::AcceptLoop(EventLoops& loops, asio::any_io_executor notify, tcp::acceptor acceptor,
                       std::uint16_t port, std::shared_ptr<BridgeState> state, BridgeLimits limits,
                       std::function<void(std::string)> on_died)
    : loops_(loops),
      notify_(std::move(notify)),
      acceptor_(std::move(acceptor)),
      port_(port),
      context_(std::make_shared<ServeContext>()),
      cpu_pool_(std::make_unique<WorkerPool>(kCpuThreads, thread_fault_report(state->log_sink))),
      one_at_a_time_pool_(std::make_unique<WorkerPool>(1, thread_fault_report(state->log_sink))),
      on_died_(std::move(on_died)) {
  context_->limits = with_connection_cap(limits);
  context_->state = std::move(state);
  context_->state->cpu_executor = cpu_pool_->executor();
  context_->state->one_at_a_time_executor = one_at_a_time_pool_->executor();
}

// The CPU pools join as they are destroyed.
AcceptLoop::~AcceptLoop() = default;

void AcceptLoop::run() {
  task_started();
  asio::co_spawn(acceptor_->get_executor(), accept(),
                 [self = shared_from_this()](std::exception_ptr e) {
                   if (e) self->died("accept loop threw");
                   self->task_done();
                 });
}

std::vector<std::shared_ptr<Connection>> AcceptLoop::open_connections() {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard lock(mutex_);
  for (auto& w : connections_) {
    if (auto c = w.lock()) open.push_back(std::move(c));
  }
  return open;
}

void AcceptLoop::stop() {
  if (context_->state->stopping.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    on_died_ = nullptr;
  }
  asio::post(acceptor_->get_executor(), [self = shared_from_this()] {
    error_code ec;
    self->acceptor_->close(ec);
  });
  for (auto& c : open_connections()) c->stop_waiting_soon();
}

bool AcceptLoop::wait_stopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, timeout, [&] { return tasks_ == 0; });
}

void AcceptLoop::abort() {
  stop();
  context_->state->transfers.cancel_all();
  for (auto& c : open_connections()) c->close_soon();
}

void AcceptLoop::release_io() {
  acceptor_.reset();
  cpu_pool_->finish();
  one_at_a_time_pool_->finish();
}

void AcceptLoop::task_started() {
  std::lock_guard lock(mutex_);
  ++tasks_;
}

void AcceptLoop::task_done() {
  std::lock_guard lock(mutex_);
  if (--tasks_ == 0) idle_cv_.notify_all();
}

void AcceptLoop::died(const std::string& reason) {
  std::function<void(std::string)> callback;
  {
    std::lock_guard lock(mutex_);
    if (context_->state->stopping) return;
    callback = std::move(on_died_);
    on_died_ = nullptr;
  }
  error_code ec;
  acceptor_->close(ec);
  if (callback) {
    asio::post(notify_, [callback = std::move(callback), reason] { callback(reason); });
  }
}

asio::awaitable<void> AcceptLoop::accept() {
  for (;;) {
    // Each connection lives on a loop of its own choosing, in turn.
    auto [ec, socket] =
        co_await acceptor_->async_accept(loops_.next(), asio::as_tuple(asio::use_awaitable));
    if (context_->state->stopping) co_return;
    if (ec) {
      if (!is_transient_accept_error(ec)) {
        died(ec.message());
        co_return;
      }
      asio::steady_timer pause(acceptor_->get_executor(), kAcceptRetryDelay);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    spawn_connection(std::move(socket));
  }
}

// At the cap, the connection that has made the least progress makes room: first among those
// whose turn it is on the client's side (waiting for a head, reading a body, writing a reply the
// client does not read), then among those waiting for the site. The info route and new clients
// thus keep being served however many clients stall or wait.
void AcceptLoop::make_room() {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [](const auto& w) { return w.expired(); });
  if (connections_.size() < context_->limits.max_connections) return;
  // Connections already closed (and about to end) leave room of their own.
  std::size_t open = 0;
  std::shared_ptr<Connection> stalled;
  std::shared_ptr<Connection> answering;
  for (const auto& w : connections_) {
    auto c = w.lock();
    if (!c) continue;
    Phase phase = c->phase();
    if (phase == Phase::closed) continue;
    ++open;
    auto& least = phase == Phase::answering ? answering : stalled;
    if (!least || c->progress() < least->progress()) least = std::move(c);
  }
  if (open < context_->limits.max_connections) return;
  if (auto& chosen = stalled ? stalled : answering) chosen->close_soon();
}

void AcceptLoop::spawn_connection(tcp::socket socket) {
  make_room();
  auto c = std::make_shared<Connection>(std::move(socket), context_);
  {
    std::lock_guard lock(mutex_);
    connections_.push_back(c);
  }
  task_started();
  c->start([self = shared_from_this()] { self->task_done(); });
}

}  // namespace qiro::bridge
