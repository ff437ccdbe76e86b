#pragma once
// The asynchronous runtime: an io_context run by a few threads (timers) and a blocking pool for
// command tasks, HTTP transfers and child processes. The blocking pool grows while every thread
// is busy (base/elastic_pool.h): a site read holds its thread for as long as the site takes, and
// nothing else waits behind it.
//
// A handler that throws on either set of threads is logged (base/fault.h) and its thread goes on
// with the next one: a fault in one piece of work never ends the launcher.
//
// The shutdown drops nothing the launcher has accepted and is still prompt: the HTTP clients given
// stop_token() end their transfers under way at once and start no new one, so a site read ends as
// soon as it runs, and every other piece of work handed to the blocking pool runs to its end.

#include "base/elastic_pool.h"
#include "base/paths.h"
#include "base/worker_pool.h"

#include <boost/asio/io_context.hpp>

#include <stop_token>
#include <utility>

namespace qiro {

class Runtime {
 public:
  static constexpr unsigned kIoThreads = 2;

  // The launcher's: a fault's line goes to the launcher log of these folders.
  explicit Runtime(Paths log) : Runtime(kIoThreads, {}, std::move(log)) {}
  // Without folders (a test's) a fault's line goes to standard error.
  explicit Runtime(unsigned io_threads = kIoThreads, ElasticPool::Limits blocking = {},
                   Paths log = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_.context(); }
  boost::asio::io_context::executor_type io_executor() { return io_.executor(); }
  ElasticPool::executor_type blocking_executor() { return blocking_.executor(); }
  ElasticPool::Counts blocking_counts() const { return blocking_.counts(); }

  // Requested when the shutdown begins; the owner's stop of the launcher's HTTP clients.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Requests the stop, runs the blocking pool's work to its end (see above), then stops the io
  // threads.
  void shutdown();

 private:
  Paths log_;
  std::stop_source stop_;
  WorkerPool io_;
  ElasticPool blocking_;
  bool stopped_ = false;
};

}  // namespace qiro
