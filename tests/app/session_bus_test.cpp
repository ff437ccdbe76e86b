// Finding the session bus before GTK starts, and keeping the libraries off a missing one.

#include "support/session_bus.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qiro::app {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder with three runtime folders: one holding a bound socket
// named bus, one holding a regular file named bus, and one empty.
class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qiro-bus-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "with-socket");
    fs::create_directories(dir_ / "with-file");
    fs::create_directories(dir_ / "empty");
    std::ofstream(dir_ / "with-file" / "bus") << "not a socket";
    // The socket is bound but never listened on. The RuntimeSocket result expected below shows
    // that detection needs only a socket file, not a working connection.
    listen_fd_ = bind_socket(dir_ / "with-socket" / "bus");
    ASSERT_GE(listen_fd_, 0);
  }
  void TearDown() override {
    // listen_fd_ stays -1 when SetUp stopped before binding.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    fs::remove_all(dir_);
  }

  static int bind_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The size minus one keeps the zero terminator left by the zeroed struct.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path dir_;
  int listen_fd_ = -1;
};

TEST_F(SessionBusTest, FindsTheBusFromTheAddressOrTheRuntimeSocket) {
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> runtime_dir;
    SessionBus expected;
  };
  const std::string socket_dir = (dir_ / "with-socket").string();
  // The address wins whenever it is set and not empty, even over a socket, and an empty address
  // counts as unset. A runtime folder counts only when it is absolute and holds a socket named
  // bus, and the address "disabled:" means Absent.
  const Case cases[] = {
      {"address given", "unix:path=/nowhere", std::nullopt, SessionBus::Announced},
      {"address wins over socket", "unix:path=/nowhere", socket_dir, SessionBus::Announced},
      {"socket in runtime folder", std::nullopt, socket_dir, SessionBus::RuntimeSocket},
      {"empty address counts as unset", "", socket_dir, SessionBus::RuntimeSocket},
      {"nothing set", std::nullopt, std::nullopt, SessionBus::Absent},
      {"runtime folder without bus", std::nullopt, (dir_ / "empty").string(), SessionBus::Absent},
      {"a plain file is no bus", std::nullopt, (dir_ / "with-file").string(), SessionBus::Absent},
      {"missing runtime folder", std::nullopt, (dir_ / "gone").string(), SessionBus::Absent},
      {"relative runtime folder", std::nullopt, "with-socket", SessionBus::Absent},
      {"empty runtime folder", "", "", SessionBus::Absent},
      // A program restarted after an update inherits the address set by the first one.
      {"address set for no bus", "disabled:", std::nullopt, SessionBus::Absent},
  };
  for (const auto& c : cases) {
    // An unset case passes a null pointer, which differs from an empty string.
    const char* address = c.address ? c.address->c_str() : nullptr;
    const char* runtime = c.runtime_dir ? c.runtime_dir->c_str() : nullptr;
    EXPECT_EQ(find_session_bus(address, runtime), c.expected) << c.name;
  }
}

// Restores the two variables the process-wide function reads and writes.
class EnvRestore {
 public:
  // Saves both values on construction; the destructor restores each one or unsets it again, so the
  // setenv calls in this test do not reach later tests.
  EnvRestore() {
    for (auto& [name, value] : saved_) {
      if (const char* v = std::getenv(name)) value = v;
    }
  }
  ~EnvRestore() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::pair<const char*, std::optional<std::string>> saved_[2] = {
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}};
};

TEST_F(SessionBusTest, PointsTheLibrariesAwayOnlyWhenThereIsNoBus) {
  EnvRestore restore;

  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "empty").c_str(), 1);
  // With no bus the function sets the address to "disabled:". The second call then reads that
  // address, still reports Absent and leaves it as it is.
  EXPECT_EQ(keep_off_missing_session_bus(), SessionBus::Absent);
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
  EXPECT_EQ(keep_off_missing_session_bus(), SessionBus::Absent);
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");

  // A bus found where the libraries look themselves is left for them to find.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "with-socket").c_str(), 1);
  // When the socket is found in the runtime folder the address stays unset.
  EXPECT_EQ(keep_off_missing_session_bus(), SessionBus::RuntimeSocket);
  EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);

  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  // An announced address is never overwritten.
  EXPECT_EQ(keep_off_missing_session_bus(), SessionBus::Announced);
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
}

}  // namespace
}  // namespace qiro::app
