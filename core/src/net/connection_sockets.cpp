/*
 * Keeps a record of the connection sockets libcurl opens, so that a reused idle HTTP/1.x
 * connection with something waiting can be refused before a request goes out. open_socket and
 * close_socket keep the list in step with libcurl, and head_arrived marks HTTP/2 connections.
 * check_reuse installs on_prerequest, which asks stale_on_reuse and aborts on a true answer;
 * take_refusal then sets up the retry. Sockets are matched to libcurl's reports by peer address,
 * peer port and local port.
 */
#include "net/connection_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace qiro {

namespace {

// The address's IP in the form libcurl reports it, and its port.
void describe_peer(const curl_sockaddr& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.family == AF_INET) {
    sockaddr_in in{};
    // No more is copied than libcurl gave or the struct holds; for another family the text stays
    // empty and the port unchanged.
    std::memcpy(&in, &address.addr, std::min<std::size_t>(sizeof in, address.addrlen));
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (address.family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &address.addr, std::min<std::size_t>(sizeof in6, address.addrlen));
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

int local_port_of(curl_socket_t fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // A failure or another family answers 0, which find treats as unread and tries again next time.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return 0;
}

// Anything waiting on the socket: bytes, the peer's close, or an error.
bool received_anything(curl_socket_t fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Zero bytes peeked means the peer closed, and a real error also counts; an empty queue or an
  // interrupted call does not.
  if (n >= 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int on_prerequest(void* user, char* peer_ip, char*, int peer_port, int local_port) {
  auto* check = static_cast<ReuseCheck*>(user);
  if (!check->sockets->stale_on_reuse(check->easy, peer_ip, peer_port, local_port)) {
    return CURL_PREREQFUNC_OK;
  }
  // Lets take_refusal tell this abort, which libcurl reports as CURLE_ABORTED_BY_CALLBACK, from
  // others.
  check->refused = true;
  return CURL_PREREQFUNC_ABORT;
}

}  // namespace

bool ConnectionSockets::opened(curl_socket_t fd, const curl_sockaddr& address) noexcept {
  // Any entry left under the same number goes first, so each fd is listed once.
  closed(fd);
  try {
    Socket s;
    s.fd = fd;
    describe_peer(address, s.peer_ip, s.peer_port);
    sockets_.push_back(std::move(s));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ConnectionSockets::closed(curl_socket_t fd) {
  std::erase_if(sockets_, [fd](const Socket& s) { return s.fd == fd; });
}

bool ConnectionSockets::contains(curl_socket_t fd) const {
  return std::any_of(sockets_.begin(), sockets_.end(),
                     [fd](const Socket& s) { return s.fd == fd; });
}

ConnectionSockets::Socket* ConnectionSockets::find(const char* peer_ip, int peer_port,
                                                   int local_port) {
  // Without an address or a local port nothing matches and the transfer goes unchecked; the local
  // port is read here, on first use, and kept.
  if (!peer_ip || local_port <= 0) return nullptr;
  for (Socket& s : sockets_) {
    if (s.local_port == 0) s.local_port = local_port_of(s.fd);
    if (s.local_port == local_port && s.peer_port == peer_port && s.peer_ip == peer_ip) return &s;
  }
  return nullptr;
}

void ConnectionSockets::head_arrived(CURL* easy) {
  // libcurl speaks HTTP/2 only over TLS here (as negotiated); a plain connection whose site wrote
  // an "HTTP/2" status line is still an HTTP/1.x one.
  long version = 0;
  char* scheme = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
      version < CURL_HTTP_VERSION_2_0 ||
      curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme ||
      !curl_strequal(scheme, "https")) {
    return;
  }
  char* peer_ip = nullptr;
  long peer_port = 0;
  long local_port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer_ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peer_port);
  curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
  if (Socket* s = find(peer_ip, static_cast<int>(peer_port), static_cast<int>(local_port))) {
    s->multiplexed = true;
  }
}

bool ConnectionSockets::stale_on_reuse(CURL* easy, const char* peer_ip, int peer_port,
                                       int local_port) {
  // libcurl counts the connections it made for this transfer: none means it reused one.
  long made = 0;
  // A failed query or any new connection means no reuse and no check.
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) != CURLE_OK || made > 0) return false;
  Socket* s = find(peer_ip, peer_port, local_port);
  return s && !s->multiplexed && received_anything(s->fd);
}

curl_socket_t ConnectionSockets::open_socket(void* self, curlsocktype purpose,
                                             curl_sockaddr* address) {
  curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  // Only connection sockets are noted; those for other purposes pass through.
  if (fd == CURL_SOCKET_BAD || purpose != CURLSOCKTYPE_IPCXN) return fd;
  if (!static_cast<ConnectionSockets*>(self)->opened(fd, *address)) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int ConnectionSockets::close_socket(void* self, curl_socket_t fd) {
  static_cast<ConnectionSockets*>(self)->closed(fd);
  return ::close(fd);
}

bool ReuseCheck::take_refusal(CURLcode result) {
  if (result != CURLE_ABORTED_BY_CALLBACK || !refused) return false;
  // Cleared so that a later abort from another cause is not taken for a refusal; FRESH_CONNECT
  // makes the repeat open a connection of its own.
  refused = false;
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  return true;
}

void check_reuse(CURL* easy, ReuseCheck& check) {
  // libcurl keeps check's address, and on_prerequest reads check.sockets, which the caller sets
  // before the transfer runs.
  check.easy = easy;
  check.refused = false;
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_prerequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &check);
}

}  // namespace qiro
