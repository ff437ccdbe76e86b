#pragma once
// Tests arrange situations the commands never make on their own (a session without a stored
// secret, a chosen app path without a check) and read the state back, under the service's lock.

#include "service/launcher_service.h"

#include <mutex>

namespace qiro {

struct ServiceStateAccess {
  template <typename F>
  static auto with_state(LauncherService& service, F&& f) {
    std::lock_guard lock(service.state_mu_);
    return f(service.state_);
  }
};

namespace test {

template <typename F>
auto with_state(LauncherService& service, F&& f) {
  return ServiceStateAccess::with_state(service, std::forward<F>(f));
}

}  // namespace test
}  // namespace qiro
