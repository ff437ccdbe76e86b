// The launcher's bridge on its own, for bridge_vs_nginx.sh: the production server started through
// its public start call, in front of the given upstream, with the launcher's settings (its own
// event loops: one per core, at most four, unless --event-loops says otherwise; its heap limits).
// Prints "port <P>" once it listens; SIGTERM or SIGINT stops it.
//
//   bench_bridge --upstream http://127.0.0.1:<port> --app-home DIR [--event-loops N]

#include "bridge/server.h"
#include "platform/heap.h"

#include <signal.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  std::string upstream;
  std::string app_home;
  unsigned event_loops = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    if (opt == "--upstream") {
      upstream = argv[i + 1];
    } else if (opt == "--app-home") {
      app_home = argv[i + 1];
    } else if (opt == "--event-loops") {
      event_loops = static_cast<unsigned>(std::max(0, std::atoi(argv[i + 1])));
    }
  }
  if (upstream.empty() || app_home.empty()) {
    std::fprintf(stderr,
                 "usage: bench_bridge --upstream http://127.0.0.1:<port> --app-home DIR "
                 "[--event-loops N]\n");
    return 2;
  }

  // As the launcher does at its start.
  qiro::keep_freed_heap_between_bursts();

  // Stop signals are taken by sigwait below, not by a handler on some thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The service's io_context: the bridge reports its death there, nothing more.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });

  qiro::bridge::BridgeConfig config;
  config.site_origin = upstream;
  config.version = "bench";
  config.log_home.app_home = app_home;
  config.candidate_ports = {0};
  config.executor = io.get_executor();
  config.event_loops = event_loops;
  auto started = qiro::bridge::start_bridge_server(config);
  int status = 0;
  if (!started.ok()) {
    std::fprintf(stderr, "bench_bridge: the bridge did not start: %s\n",
                 started.error().message.c_str());
    status = 1;
  } else {
    qiro::bridge::BridgeHandle handle = std::move(started).value();
    std::printf("port %u\n", static_cast<unsigned>(handle.port()));
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    handle.stop();
    handle.wait_stopped(std::chrono::seconds(2));
    handle.abort_transfers();
  }
  work.reset();
  io.stop();
  io_thread.join();
  return status;
}
