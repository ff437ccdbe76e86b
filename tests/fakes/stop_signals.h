#pragma once
// For fake servers run as programs of their own: SIGTERM and SIGINT are blocked on creation,
// before the servers' threads start, so that only wait() below receives them.

#include <pthread.h>

#include <csignal>

namespace qiro::test {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  // Until SIGTERM or SIGINT arrives.
  void wait() {
    int sig = 0;
    sigwait(&set_, &sig);
  }

 private:
  sigset_t set_;
};

}  // namespace qiro::test
