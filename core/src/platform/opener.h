#pragma once
// Opens web addresses, folders and files with the desktop's default handler.

#include "base/app_error.h"

#include <string>
#include <string_view>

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

}  // namespace qiro
