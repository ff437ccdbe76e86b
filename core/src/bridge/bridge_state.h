#pragma once
// State shared by every request of one running bridge.

#include "bridge/reply.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::bridge {

// Upstream transfers in flight, so that a hard stop can cancel the ones nobody reads any more.
// Each transfer lives on one of the bridge's event loops; cancelling reaches it there.
class TransferRegistry {
 public:
  // The loops the transfers run on (set once, before the first request).
  void set_loops(std::vector<boost::asio::io_context*> loops);
  // Cancels every transfer still running; returns at once, the loops do the work.
  void cancel_all();
  // Transfers that have not ended yet.
  std::size_t active_count() const { return active_.load(std::memory_order_relaxed); }

  void transfer_started() { active_.fetch_add(1, std::memory_order_relaxed); }
  void transfer_ended() { active_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::vector<boost::asio::io_context*> loops_;
  std::atomic<std::size_t> active_{0};
};

// Time limits of the calls to the site.
struct UpstreamLimits {
  std::chrono::milliseconds connect_timeout{20'000};
  // The longest silence of the site: the wait for its head, or for more of the answer than bytes
  // that only keep the connection alive (see keep_alive.h). Time the transfer spends held back
  // for a slow client does not count.
  std::chrono::milliseconds stall_limit{600'000};
};

// Wraps the body of a site answer that is streamed on (tests: one that fails part way).
using SiteBodyFilter = std::function<std::unique_ptr<BodyStream>(std::unique_ptr<BodyStream>)>;
// Sees each line of a site's head and each piece of its body as libcurl hands it over (tests: one
// that throws, as taking it in would when no memory is left).
enum class SiteBytes { head_line, body };
using SiteBytesProbe = std::function<void(SiteBytes, std::string_view)>;

struct BridgeState {
  std::string upstream;  // site origin without trailing "/"
  std::string version;
  UpstreamLimits upstream_limits;
  // Set when the bridge stops: nothing more is read from clients, and conversions under way
  // give up (they have sent nothing to the site yet).
  std::atomic<bool> stopping{false};
  std::function<void(std::string)> log_sink;
  std::mutex schema_mutex;
  std::set<std::string> schema_logged_tools;
  // Where large request bodies are parsed and converted, off the I/O threads; unset: inline.
  boost::asio::any_io_executor cpu_executor;
  // Where the largest are, one at a time: their memory is held once however many come, and the
  // CPU executor stays free for the others meanwhile. Unset: on the CPU executor.
  boost::asio::any_io_executor one_at_a_time_executor;
  TransferRegistry transfers;
  // Unset but in tests.
  SiteBodyFilter site_body_filter;
  SiteBytesProbe site_bytes_probe;
};

// Hands the line to the log sink when one is set.
void call_log_sink(const BridgeState& state, std::string line);

// Keeps the names not logged before (adding them to the set) in their order.
std::vector<std::string> take_unlogged_tools(BridgeState& state,
                                             const std::vector<std::string>& names);

}  // namespace qiro::bridge
