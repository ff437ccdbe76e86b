#pragma once
// Whether a session bus can be reached, decided before GTK starts. Without one, GLib, the
// accessibility bridge and the web view each try to start a private bus through dbus-launch
// and wait seconds for it in vain; the launcher tells them at once that there is none.

namespace qiro::app {

enum class SessionBus {
  Announced,      // DBUS_SESSION_BUS_ADDRESS names one
  RuntimeSocket,  // the socket "bus" in the user's runtime folder
  Absent,
};

// The address given to the libraries when there is no bus: a transport none of them knows, so
// every connection attempt fails at once instead of starting a bus.
inline constexpr char kNoSessionBusAddress[] = "disabled:";

// `address` and `runtime_dir` are the values of DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR
// (null when unset); kNoSessionBusAddress counts as no bus.
SessionBus find_session_bus(const char* address, const char* runtime_dir);

// With no session bus, sets DBUS_SESSION_BUS_ADDRESS to kNoSessionBusAddress. Call first thing,
// while the process has a single thread; what it found is returned.
SessionBus keep_off_missing_session_bus();

}  // namespace qiro::app
