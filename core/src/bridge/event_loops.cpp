#include "bridge/event_loops.h"

#include "net/curl_loop.h"

#include <algorithm>
#include <thread>

namespace qiro::bridge {

namespace asio = boost::asio;

namespace {

constexpr unsigned kMaxDefaultLoops = 4;

}  // namespace

EventLoops::EventLoops(unsigned count, const LogFunction& log) {
  if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDefaultLoops);
  loops_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    // A handler that threw must not end the loop for every other connection on it.
    auto loop = std::make_unique<WorkerPool>(1, thread_fault_report(log));
    // The multi handle exists before the first connection, on the loop that owns it.
    asio::use_service<CurlLoop>(loop->context());
    loops_.push_back(std::move(loop));
  }
}

EventLoops::~EventLoops() {
  stop_and_join();
}

asio::io_context& EventLoops::at(std::size_t i) {
  return loops_[i]->context();
}

asio::io_context& EventLoops::next() {
  return loops_[turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size()]->context();
}

std::vector<asio::io_context*> EventLoops::all() {
  std::vector<asio::io_context*> out;
  for (auto& loop : loops_) out.push_back(&loop->context());
  return out;
}

void EventLoops::stop_and_join() {
  for (auto& loop : loops_) loop->stop();
}

}  // namespace qiro::bridge
