/*
 * Asks the kernel about single TCP sockets and the process's open-file limit. On systems other
 * than Linux, the socket queries give their "cannot tell" answers, 0 and false.
 */
#include "platform/socket.h"

#include <sys/resource.h>
#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#endif

namespace qiro {

std::size_t unacknowledged_bytes(int fd) {
#if defined(__linux__)
  int queued = 0;
  // SIOCOUTQ fills in the bytes still in the send queue. A failed call or a count of zero or less
  // both fall through to 0.
  if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) return static_cast<std::size_t>(queued);
#else
  (void)fd;
#endif
  return 0;
}

bool tcp_peer_reset(int fd) {
  if (fd < 0) return true;
#if defined(__linux__)
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
    // Only TCP_CLOSE counts. A state where the peer only shut its sending side gives false.
    return info.tcpi_state == TCP_CLOSE;
  }
#endif
  return false;
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  // When the limit cannot be read, 1024 is answered.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited soft limit is answered as 2^20 (1048576), so the caller always gets a finite
  // number.
  if (limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace qiro
