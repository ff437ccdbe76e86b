#pragma once
// An opener for tests that remembers what it was asked to open.

#include "platform/opener.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// Remembers what it was asked to open; fails on request.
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
