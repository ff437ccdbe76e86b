#pragma once
// State shared by every request of one running bridge.

#include "net/http_client.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qiro::bridge {

class UpstreamTransfer;

// Upstream transfers in flight, so that a hard stop can cancel the ones nobody reads any more.
class TransferRegistry {
 public:
  void add(const std::shared_ptr<UpstreamTransfer>& t);
  void cancel_all();
  std::size_t active_count();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<UpstreamTransfer>> transfers_;
};

struct BridgeState {
  std::string upstream;  // site origin without trailing "/"
  std::string version;
  std::unique_ptr<HttpClient> client;
  std::function<void(std::string)> log_sink;
  std::mutex schema_mutex;
  std::set<std::string> schema_logged_tools;
  // Where the blocking libcurl transfers run.
  boost::asio::any_io_executor transfer_executor;
  // Where large request bodies are parsed and converted, off the I/O threads; unset: inline.
  boost::asio::any_io_executor cpu_executor;
  TransferRegistry transfers;
};

// Hands the line to the log sink when one is set.
void call_log_sink(const BridgeState& state, std::string line);

// Keeps the names not logged before (adding them to the set) in their order.
std::vector<std::string> take_unlogged_tools(BridgeState& state,
                                             const std::vector<std::string>& names);

}  // namespace qiro::bridge
