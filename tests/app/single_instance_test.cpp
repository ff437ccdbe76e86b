// One launcher per user: lock file plus Unix socket in the runtime folder.

#include "support/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qiro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qiro-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Connects to the primary's socket and sends raw bytes.
  static int connect_raw(const fs::path& sock) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path dir_;
};

TEST_F(SingleInstanceTest, SecondStartAsksTheFirstToShowItsWindow) {
  auto first = SingleInstance::acquire(dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  EXPECT_GE(first->listen_fd(), 0);

  auto second = SingleInstance::acquire(dir_);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_EQ(second->role(), SingleInstance::Role::Secondary);

  Status notified;
  std::thread asker([&] { notified = second->notify_primary(5s); });
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    shown = first->accept_request();
    if (!shown) std::this_thread::sleep_for(20ms);
  }
  asker.join();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(notified.ok()) << notified.error();
}

TEST_F(SingleInstanceTest, EndedInstanceLeavesTheWayFree) {
  {
    auto first = SingleInstance::acquire(dir_);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  }
  // A socket file left behind by a crashed instance does not block the next start.
  std::ofstream(dir_ / SingleInstance::kSocketName) << "stale";
  auto next = SingleInstance::acquire(dir_);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
  int fd = connect_raw(dir_ / SingleInstance::kSocketName);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

TEST_F(SingleInstanceTest, FirstInstanceNotListeningYetTimesOut) {
  // The lock is held by someone who never opens the socket.
  int lock = ::open((dir_ / SingleInstance::kLockName).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto second = SingleInstance::acquire(dir_);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->role(), SingleInstance::Role::Secondary);
  auto r = second->notify_primary(300ms);
  EXPECT_FALSE(r.ok());
  ::close(lock);
}

TEST_F(SingleInstanceTest, OtherRequestsDoNotShowTheWindow) {
  auto first = SingleInstance::acquire(dir_);
  ASSERT_TRUE(first.ok());
  for (const char* req : {"hide\n", "show"}) {
    int fd = connect_raw(dir_ / SingleInstance::kSocketName);
    ASSERT_GE(fd, 0);
    ASSERT_GT(::send(fd, req, std::strlen(req), 0), 0);
    if (std::string(req) == "show") ::shutdown(fd, SHUT_WR);  // no line feed, then silence
    EXPECT_FALSE(first->accept_request()) << req;
    ::close(fd);
  }
  // An oversized line is cut off, not buffered without end.
  int fd = connect_raw(dir_ / SingleInstance::kSocketName);
  ASSERT_GE(fd, 0);
  std::string big(4096, 'x');
  ::send(fd, big.data(), big.size(), 0);
  EXPECT_FALSE(first->accept_request());
  ::close(fd);
  // Nothing waiting: answers at once.
  EXPECT_FALSE(first->accept_request());
}

TEST_F(SingleInstanceTest, TooLongSocketPathIsAnError) {
  fs::path deep = dir_ / std::string(120, 'd');
  fs::create_directories(deep);
  auto r = SingleInstance::acquire(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
}

}  // namespace
}  // namespace qiro::app
