#pragma once
// get_state and the background refresh of the account.

#include "base/json.h"
#include "service/launcher_service.h"
#include "service/state_view.h"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace qiro {

inline constexpr std::chrono::seconds kRefreshPeriod{60};

// Answers the current view at once and starts a background refresh of the account; that
// refresh emits "state-changed" when it ends, so two calls give two events.
StateView get_state(LauncherService& service);

// The loop: every `period` (counted from the end of the previous cycle) it refreshes the
// account while a user is logged in and emits "state-changed". It holds the service weakly and
// ends when the service is gone or stop() is called.
class RefreshLoop : public std::enable_shared_from_this<RefreshLoop> {
 public:
  virtual ~RefreshLoop() = default;
  virtual void stop() = 0;
};

// `timers` is the runtime's io executor; the refresh itself runs on the service's task executor.
std::shared_ptr<RefreshLoop> spawn_refresh_loop(boost::asio::any_io_executor timers,
                                                std::shared_ptr<LauncherService> service,
                                                std::chrono::milliseconds period = kRefreshPeriod);

}  // namespace qiro
