#pragma once
// What the bridge asks the system about its TCP connections and its descriptor budget, beyond
// what Asio offers.

#include <cstddef>

namespace qiro {

// Bytes written on a connected TCP socket that the peer has not acknowledged yet; 0 when
// nothing is outstanding or the system cannot tell.
std::size_t unacknowledged_bytes(int fd);

// True once the peer's side of a TCP connection is gone for good (it answered with a reset), as
// opposed to only shut for sending. False when the system cannot tell.
bool tcp_peer_reset(int fd);

// Raises the soft limit on open descriptors to the hard one; answers the soft limit now in force.
std::size_t raise_descriptor_limit();

}  // namespace qiro
