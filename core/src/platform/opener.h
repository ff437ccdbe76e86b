#pragma once
// Opens web addresses, folders and files with the desktop's default handler.

#include "base/app_error.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the target (an address or a path) to the desktop. Only the launch is checked, not
  // whether a browser or file manager really showed it.
  virtual Status open(std::string_view target) = 0;
};

// Runs the opener program (xdg-open here, /usr/bin/open on macOS) with the target as its one
// argument: no shell, so nothing in the target is interpreted.
class SystemOpener : public Opener {
 public:
  explicit SystemOpener(std::string program = default_program()) : program_(std::move(program)) {}
  Status open(std::string_view target) override;
  static std::string default_program();

 private:
  std::string program_;
};

// Remembers what it was asked to open; for tests and sandbox runs.
class RecordingOpener : public Opener {
 public:
  Status open(std::string_view target) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(target);
    if (fail_) return app_error(code::kIo, "opener failed");
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  void set_fail(bool fail) { fail_ = fail; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  bool fail_ = false;
};

}  // namespace qiro
