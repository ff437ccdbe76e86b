#include "bridge/event_loops.h"

#include "net/curl_loop.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <optional>
#include <thread>

namespace qiro::bridge {

namespace asio = boost::asio;

namespace {

constexpr unsigned kMaxDefaultLoops = 4;

}  // namespace

struct EventLoops::Loop {
  // Run by one thread: Asio then queues the loop's own completions without waking other
  // threads. Other threads still post to it.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
  std::thread thread;
};

EventLoops::EventLoops(unsigned count, LogFunction log) : log_(std::move(log)) {
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDefaultLoops);
  loops_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    auto loop = std::make_shared<Loop>();
    // The multi handle exists before the first connection, on the loop that owns it.
    asio::use_service<CurlLoop>(loop->io);
    // A handler that threw must not end the loop for every other connection on it.
    loop->thread = std::thread([&io = loop->io, &log = log_] { run_loop_guarded(io, log); });
    loops_.push_back(std::move(loop));
  }
}

EventLoops::~EventLoops() {
  stop_and_join();
}

asio::io_context& EventLoops::at(std::size_t i) {
  return loops_[i]->io;
}

asio::io_context& EventLoops::next() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->io;
}

std::vector<asio::io_context*> EventLoops::all() {
  std::vector<asio::io_context*> out;
  for (auto& loop : loops_) out.push_back(&loop->io);
  return out;
}

void EventLoops::stop_and_join() {
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

}  // namespace qiro::bridge
