#include "bridge/client_io.h"

namespace qiro::bridge {

using boost::system::error_code;

std::chrono::milliseconds time_at_rate(std::size_t bytes, std::size_t rate) {
  if (rate == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

ClientIo::ClientIo(boost::asio::ip::tcp::socket s, std::chrono::milliseconds unanswerable_grace)
    : socket(std::move(s)), timer_(socket.get_executor()), unanswerable_grace_(unanswerable_grace) {
  // Until its loop starts serving it, the newcomer waits for its first head like an idle one.
  mark_progress(Clock::now());
}

void ClientIo::set_deadline(Clock::time_point at) {
  deadline_ = at;
  if (!timer_running_) {
    run_timer();
  } else if (timer_.expiry() > deadline_) {
    // The handler of the cancelled wait arms the timer for the earlier limit.
    timer_.cancel();
  }
}

void ClientIo::stop_deadline() {
  clear_deadline();
  timer_.cancel();
}

void ClientIo::run_timer() {
  timer_running_ = true;
  timer_.expires_at(deadline_);
  timer_.async_wait([this, owner = owner_.lock()](error_code) {
    timer_running_ = false;
    if (closed() || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() >= deadline_) return cut();
    run_timer();
  });
}

void ClientIo::cut() {
  mark_closed();
  error_code ignored;
  socket.close(ignored);
}

void ClientIo::peer_shut_sending() {
  peer_eof_at_ = Clock::now();
}

}  // namespace qiro::bridge
