#pragma once
// libcurl's multi interface driven by an Asio io_context: the sockets libcurl wants watched are
// waited on by the io_context's reactor, its time-outs by a steady timer, and every call into
// the multi handle happens on the io_context's own thread. One CurlLoop exists per io_context
// (an Asio service); its connection cache is shared by every transfer on that loop.
//
// The io_context must be run by exactly one thread: a multi handle is not thread-safe, and
// every member below (including the transfers' start and stop) must be called on that thread.
// Other threads reach a loop only by posting to it.

#include "net/connection_sockets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace qiro {

// The owner of one easy handle run by a CurlLoop.
class CurlLoopTransfer {
 public:
  virtual ~CurlLoopTransfer() = default;
  // The transfer ended with libcurl's result. The easy handle is already out of the multi.
  // Called on the loop, never from inside a libcurl callback.
  virtual void transfer_done(CURLcode result) = 0;
  // Ends the transfer at once (a hard stop); the owner stops its easy handle.
  virtual void cancel() = 0;
};

class CurlLoop : public boost::asio::io_context::service {
 public:
  static boost::asio::io_context::id id;

  explicit CurlLoop(boost::asio::io_context& io);
  ~CurlLoop() override;
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  // The connection sockets of this loop's cache, for the transfers' check of a reused
  // connection (see net/connection_sockets.h).
  ConnectionSockets& sockets() { return sockets_; }

  // Starts the easy handle; `owner` hears of its end. False when libcurl refused it.
  bool start(CURL* easy, CurlLoopTransfer& owner);
  // Takes a running easy handle out of the multi: no callback and no transfer_done follow.
  void stop(CURL* easy, CurlLoopTransfer& owner);

  // Cancels every transfer still running on this loop.
  void cancel_all();

 private:
  struct Watch;

  void shutdown() override;

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* watch);
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t fd);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  void watch_socket(curl_socket_t fd, int what);
  void forget_socket(curl_socket_t fd);
  void arm(const std::shared_ptr<Watch>& watch);
  void act(curl_socket_t fd, int events);
  void collect_done();
  void wait_timer();
  void timer_fired();

  boost::asio::io_context& io_;
  CURLM* multi_ = nullptr;
  // Dropped at shutdown, while the io_context's reactor can still take them.
  std::optional<boost::asio::steady_timer> timer_;
  // libcurl's time-out, kept apart from the timer: a later time-out leaves a sooner wait in
  // place (it wakes early and waits again) so that moving it costs no reactor call per request.
  std::optional<std::chrono::steady_clock::time_point> timeout_at_;
  bool timer_waiting_ = false;
  // Counts time-out changes; a posted time-out of 0 that has been replaced is dropped.
  unsigned long timeout_generation_ = 0;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // Connection sockets opened for libcurl. Their watches outlive a transfer: a connection kept
  // for reuse stays registered with the reactor until libcurl closes it, so that a request on a
  // reused connection costs no registration and no removal.
  ConnectionSockets sockets_;
  std::unordered_set<CurlLoopTransfer*> owners_;
  bool shut_down_ = false;
};

}  // namespace qiro
