#pragma once
// The connection sockets of one libcurl connection cache (one multi handle's), so that a transfer
// about to go out on a reused connection can look at that connection first.
//
// A kept-alive HTTP/1.x connection that received anything while it sat idle (a stray answer, a
// "408" before the site closed it, the close itself) is out of step: a request sent on it would
// read those bytes as its own answer, and every later request the answer of the one before.
// libcurl 7.88 takes such a connection for alive as long as bytes are waiting. So each transfer
// checks, after libcurl picked a connection and before any byte of the request is sent, that a
// reused HTTP/1.x connection has nothing waiting; if it has, the transfer is stopped (libcurl then
// closes that connection) and its owner sends it again on a new connection, which is safe for
// every method because nothing went out. HTTP/2 connections receive frames while idle by design
// and stay libcurl's to judge.
//
// Not thread-safe: one cache is used by one thread at a time, and so is its ConnectionSockets.

#include <curl/curl.h>

#include <string>
#include <vector>

namespace qiro {

class ConnectionSockets {
 public:
  // A connection socket was opened to `address` (from libcurl's open-socket callback). False when
  // it could not be noted (no memory left): the caller closes it and fails the connection, so
  // that no connection goes unchecked, and nothing unwinds through libcurl.
  bool opened(curl_socket_t fd, const curl_sockaddr& address) noexcept;
  // It is being closed (from libcurl's close-socket callback).
  void closed(curl_socket_t fd);
  bool contains(curl_socket_t fd) const;
  // The head of an answer arrived on the transfer's connection: an HTTP/2 one is marked, so that
  // a transfer joining it later is not checked.
  void head_arrived(CURL* easy);
  // True when the connection libcurl gave the transfer was reused and is an HTTP/1.x one that
  // received anything (bytes, a close, an error) while it was idle. The addresses are those
  // libcurl hands to its pre-request callback.
  bool stale_on_reuse(CURL* easy, const char* peer_ip, int peer_port, int local_port);

  // Open- and close-socket callbacks for an owner that has nothing else to do there (the data
  // pointer is the ConnectionSockets). libcurl keeps them with each connection, so the
  // ConnectionSockets must outlive the cache's connections.
  static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* self, curl_socket_t fd);

 private:
  struct Socket {
    curl_socket_t fd = CURL_SOCKET_BAD;
    std::string peer_ip;
    int peer_port = 0;
    int local_port = 0;  // 0: not read yet (the socket is bound once it connects)
    bool multiplexed = false;
  };
  Socket* find(const char* peer_ip, int peer_port, int local_port);

  // A cache holds a few dozen connections at most: a list is the quickest to search.
  std::vector<Socket> sockets_;
};

// What one transfer's pre-request check needs, owned by the transfer for as long as its easy
// handle runs.
struct ReuseCheck {
  ConnectionSockets* sockets = nullptr;
  CURL* easy = nullptr;
  bool refused = false;

  // True when the transfer ended with `result` because its reused connection was refused: libcurl
  // closed that connection before a byte of the request went out, and the easy handle is now set
  // to send it again on a connection of its own. Nothing of the first attempt reached the
  // handle's callbacks, so the same handle serves the second.
  bool take_refusal(CURLcode result);
};

// Installs the check as the easy handle's pre-request callback.
void check_reuse(CURL* easy, ReuseCheck& check);

}  // namespace qiro
