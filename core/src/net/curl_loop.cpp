#include "net/curl_loop.h"

#include "net/curl_easy.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace qiro {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Connections a loop keeps open for reuse. libcurl's default follows the number of transfers
// running at the moment, so a load that ebbs and flows closed and reopened connections.
constexpr long kCachedConnections = 64;

}  // namespace

asio::io_context::id CurlLoop::id;

// One socket libcurl wants watched. The descriptor never owns the socket: libcurl closes it
// itself, after telling the loop to forget it.
struct CurlLoop::Watch {
  Watch(asio::io_context& io, curl_socket_t socket) : fd(socket), descriptor(io) {}
  ~Watch() { forget(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Pending waits end with operation_aborted; the socket stays open.
  void forget() {
    gone = true;
    if (descriptor.is_open()) descriptor.release();
  }

  // Pending waits end with operation_aborted and the socket is closed; closing takes it out of
  // the reactor without a call of its own.
  int close() {
    gone = true;
    if (!descriptor.is_open()) return ::close(fd);
    error_code ec;
    descriptor.close(ec);
    return ec ? -1 : 0;
  }

  curl_socket_t fd;
  asio::posix::stream_descriptor descriptor;
  int what = CURL_POLL_NONE;
  bool reading = false;  // a wait for readability is pending
  bool writing = false;  // a wait for writability is pending
  bool gone = false;
};

CurlLoop::CurlLoop(asio::io_context& io)
    : asio::io_context::service(io), io_(io), timer_(std::in_place, io) {
  curl_global_once();
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
}

CurlLoop::~CurlLoop() {
  shut_down_ = true;
  // Owners still registered here are gone with the io_context; only their handles are left.
  owners_.clear();
  if (multi_) curl_multi_cleanup(multi_);
}

void CurlLoop::shutdown() {
  // The io_context is going away. Cancelling wakes every coroutine that waits for a transfer,
  // so that the io_context can free it instead of keeping it suspended forever.
  cancel_all();
  shut_down_ = true;
  for (auto& [fd, watch] : watches_) watch->forget();
  watches_.clear();
  timer_.reset();
}

bool CurlLoop::start(CURL* easy, CurlLoopTransfer& owner) {
  if (shut_down_ || !multi_) return false;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&owner));
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlLoop::open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlLoop::close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  owners_.insert(&owner);
  return true;
}

void CurlLoop::stop(CURL* easy, CurlLoopTransfer& owner) {
  if (owners_.erase(&owner) == 0) return;
  curl_multi_remove_handle(multi_, easy);
}

void CurlLoop::cancel_all() {
  std::vector<CurlLoopTransfer*> running(owners_.begin(), owners_.end());
  for (CurlLoopTransfer* owner : running) {
    // An earlier cancel may have ended this one too.
    if (owners_.count(owner)) owner->cancel();
  }
}

int CurlLoop::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* loop = static_cast<CurlLoop*>(self);
  if (what == CURL_POLL_REMOVE) {
    if (loop->sockets_.contains(fd)) {
      // Kept for the connection's next transfer. A wait still pending ends without acting
      // (nothing is wanted) and is not renewed.
      if (auto it = loop->watches_.find(fd); it != loop->watches_.end()) {
        it->second->what = CURL_POLL_NONE;
      }
    } else {
      loop->forget_socket(fd);
    }
  } else {
    loop->watch_socket(fd, what);
  }
  return 0;
}

curl_socket_t CurlLoop::open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* loop = static_cast<CurlLoop*>(self);
  curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD || purpose != CURLSOCKTYPE_IPCXN) return fd;
  // A watch left under this number belongs to a socket closed behind the loop's back: its
  // registration went with that socket.
  loop->forget_socket(fd);
  if (!loop->sockets_.opened(fd, *address)) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int CurlLoop::close_socket(void* self, curl_socket_t fd) {
  auto* loop = static_cast<CurlLoop*>(self);
  loop->sockets_.closed(fd);
  auto it = loop->watches_.find(fd);
  if (it == loop->watches_.end()) return ::close(fd);
  std::shared_ptr<Watch> watch = std::move(it->second);
  loop->watches_.erase(it);
  return watch->close();
}

int CurlLoop::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<CurlLoop*>(self);
  if (loop->shut_down_ || !loop->timer_) return 0;
  ++loop->timeout_generation_;
  if (timeout_ms < 0) {
    // A pending wait stays: it finds no time-out when it ends.
    loop->timeout_at_.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    // Never act from inside this callback: a time-out of 0 runs on the next turn of the loop.
    loop->timeout_at_.reset();
    asio::post(loop->io_, [loop, generation = loop->timeout_generation_] {
      if (loop->shut_down_ || generation != loop->timeout_generation_) return;
      loop->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  loop->timeout_at_ = at;
  if (!loop->timer_waiting_ || loop->timer_->expiry() > at) {
    loop->timer_->expires_at(at);
    loop->wait_timer();
  }
  return 0;
}

void CurlLoop::wait_timer() {
  timer_waiting_ = true;
  timer_->async_wait([this](const error_code& ec) {
    // An aborted wait was replaced by a newer one (or the loop is shutting down).
    if (ec || shut_down_) return;
    timer_waiting_ = false;
    timer_fired();
  });
}

void CurlLoop::timer_fired() {
  if (!timeout_at_) return;
  if (std::chrono::steady_clock::now() < *timeout_at_) {
    timer_->expires_at(*timeout_at_);
    wait_timer();
    return;
  }
  timeout_at_.reset();
  act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlLoop::watch_socket(curl_socket_t fd, int what) {
  if (shut_down_) return;
  std::shared_ptr<Watch> watch;
  if (auto it = watches_.find(fd); it != watches_.end()) {
    watch = it->second;
  } else {
    watch = std::make_shared<Watch>(io_, fd);
    error_code ec;
    watch->descriptor.assign(fd, ec);
    if (ec) {
      // The socket cannot be watched: libcurl hears of an error on it, on the next turn.
      asio::post(io_, [this, fd] {
        if (!shut_down_) act(fd, CURL_CSELECT_ERR);
      });
      return;
    }
    watches_.emplace(fd, watch);
  }
  watch->what = what;
  arm(watch);
}

void CurlLoop::forget_socket(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  std::shared_ptr<Watch> watch = std::move(it->second);
  watches_.erase(it);
  watch->forget();
}

// Each wait re-registers the socket with the reactor, which reports it again when it is still
// ready: data libcurl left unread is not lost to the edge-triggered poll.
void CurlLoop::arm(const std::shared_ptr<Watch>& watch) {
  if ((watch->what & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(
        asio::posix::descriptor_base::wait_read, [this, watch](const error_code& ec) {
          watch->reading = false;
          if (watch->gone || shut_down_ || ec == asio::error::operation_aborted) return;
          if (watch->what & CURL_POLL_IN) {
            act(watch->fd, ec ? CURL_CSELECT_ERR : CURL_CSELECT_IN);
          }
          if (!watch->gone) arm(watch);
        });
  }
  if ((watch->what & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(
        asio::posix::descriptor_base::wait_write, [this, watch](const error_code& ec) {
          watch->writing = false;
          if (watch->gone || shut_down_ || ec == asio::error::operation_aborted) return;
          if (watch->what & CURL_POLL_OUT) {
            act(watch->fd, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
          }
          if (!watch->gone) arm(watch);
        });
  }
}

void CurlLoop::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collect_done();
}

void CurlLoop::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    void* owner_ptr = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner_ptr);
    auto* owner = static_cast<CurlLoopTransfer*>(owner_ptr);
    curl_multi_remove_handle(multi_, easy);
    if (owner && owners_.erase(owner)) owner->transfer_done(result);
  }
}

}  // namespace qiro
