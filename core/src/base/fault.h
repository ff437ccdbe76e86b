#pragma once
// Work that nobody waits on (a command body, a background refresh, a handler on the runtime's
// threads, a closure on the main loop) must not let an exception end the launcher: it is caught
// where the work runs, and the launcher log gets one line naming what ran and the exception's
// type. The exception's message is never logged: it may carry a path, a key or a password.

#include "base/log.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace qiro {

// The exception's type, and for a system_error (the standard one or Boost's) its error code's text
// (that comes from the category's fixed list and holds none of the call's data); "未知的异常" for
// a non-standard one.
std::string exception_kind(std::exception_ptr fault);

// "<what> 意外中断：<kind>".
std::string fault_line(std::string_view what, std::exception_ptr fault);

// Writes fault_line to the launcher log (to standard error without a log home). Never throws.
void log_fault(const LogHome& home, std::string_view what, std::exception_ptr fault) noexcept;

// Runs `work`; an exception that leaves it ends here and is handed to `on_fault` (which tells of
// it with exception_kind, never the message). Answers false when the work threw.
template <typename Work, typename OnFault>
bool run_catching(Work&& work, OnFault&& on_fault) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    try {
      on_fault(std::current_exception());
    } catch (...) {  // the fault cannot be told: it goes unlogged, not further
    }
    return false;
  }
}

// Runs `work`; an exception that leaves it ends here and is logged with log_fault. `home` is a
// LogHome or what one is made from (the Paths), turned into one only when a fault is logged.
// Answers false when the work threw.
template <typename Home, typename Work>
bool run_guarded(const Home& home, std::string_view what, Work&& work) noexcept {
  return run_catching(std::forward<Work>(work), [&](std::exception_ptr fault) {
    log_fault(LogHome(home), what, std::move(fault));
  });
}

}  // namespace qiro
