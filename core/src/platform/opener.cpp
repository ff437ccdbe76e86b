#include "platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qiro {

std::string SystemOpener::default_program() {
#ifdef __APPLE__
  return "/usr/bin/open";
#else
  return "xdg-open";
#endif
}

Status SystemOpener::open(std::string_view target) {
  std::string arg(target);
  // A target starting with "-" would be read as an option by the opener; refuse it rather than
  // rely on "--", which xdg-open does not understand.
  if (arg.empty() || arg[0] == '-') return app_error(code::kIo, "打不开这个地址。");
  char* argv[] = {program_.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return app_error(code::kIo, "打不开这个地址。");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return app_error(code::kIo, "打不开这个地址。");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return app_error(code::kIo, "打不开这个地址。");
  }
  return {};
}

}  // namespace qiro
