#pragma once
// One launcher per user: the first start takes an exclusive lock on a file in the user's runtime
// folder and listens on a Unix socket beside it; a second start finds the lock taken, asks the
// first one over the socket to show its window, and ends.

#include "base/app_error.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace qiro::app {

// $XDG_RUNTIME_DIR when it is an absolute folder; otherwise a private folder of this user under
// /tmp, created with mode 0700 and refused when another user owns it or others may enter it.
Result<std::filesystem::path> user_runtime_dir();

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Takes the lock in `dir` (Primary, now listening) or finds it taken (Secondary).
  static Result<SingleInstance> acquire(const std::filesystem::path& dir);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  Role role() const;
  // Primary: the listening socket, to watch for readability in the event loop.
  int listen_fd() const;

  // Primary: accepts one waiting connection and reads its request (bounded in size and time);
  // true when it asked to show the window. Answers the asker so that it can end.
  bool accept_request() const;

  // Secondary: asks the first instance to show its window and waits for its answer. The first
  // instance may still be starting, so a missing socket is retried until the deadline.
  Status notify_primary(std::chrono::milliseconds timeout) const;

  static constexpr const char* kLockName = "qiro-rirud-ezuvidiz.lock";
  static constexpr const char* kSocketName = "qiro-rirud-ezuvidiz.sock";

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace qiro::app
