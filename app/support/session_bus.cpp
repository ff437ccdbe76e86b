#include "support/session_bus.h"

#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qiro::app {

SessionBus find_session_bus(const char* address, const char* runtime_dir) {
  // The address this process set before restarting itself after an update: still no bus.
  if (address && *address) {
    return std::string_view(address) == kNoSessionBusAddress ? SessionBus::Absent
                                                             : SessionBus::Announced;
  }
  // The libraries only look here when XDG_RUNTIME_DIR is set, and only take a socket.
  if (!runtime_dir || *runtime_dir != '/') return SessionBus::Absent;
  const std::string socket = std::string(runtime_dir) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return SessionBus::RuntimeSocket;
  return SessionBus::Absent;
}

SessionBus keep_off_missing_session_bus() {
  const SessionBus bus =
      find_session_bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
  if (bus == SessionBus::Absent) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress, 1);
  }
  return bus;
}

}  // namespace qiro::app
