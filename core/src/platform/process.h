#pragma once
// Child processes: started by absolute path with an argument list (never through a shell), in a
// process group of their own, with standard input and error on the null device and standard
// output either captured (up to a cap) or discarded. A deadline bounds both the wait and the read
// of the output; at the deadline the whole group is killed, so a grandchild that inherited the
// output pipe cannot keep the caller waiting.

#include "base/app_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qiro {

inline constexpr std::size_t kDefaultOutputCap = 4u * 1024 * 1024;

struct ProcessSpec {
  std::filesystem::path program;  // run as given, no search of PATH
  std::vector<std::string> args;  // argv[1..]
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  bool capture_stdout = false;
  // Bytes of output kept; the rest is read and dropped so the child never blocks on a full pipe.
  std::size_t output_cap = kDefaultOutputCap;
  // None: wait for the exit (and the end of the output) however long it takes.
  std::optional<std::chrono::milliseconds> deadline;
  // How often the exit is asked for while waiting.
  std::chrono::milliseconds poll = std::chrono::milliseconds(50);
};

struct ProcessResult {
  bool exited = false;     // ended by exit() (not by a signal, not killed by us)
  int exit_code = -1;      // when exited
  bool timed_out = false;  // the deadline passed before the exit or the end of the output
  std::string output;      // captured standard output (at most output_cap bytes)
  bool truncated = false;  // more output came than was kept

  bool success() const { return exited && exit_code == 0 && !timed_out; }
};

// Starts and waits. An error only when the process could not be started.
Result<ProcessResult> run_process(const ProcessSpec& spec);

// The start time of a running process in milliseconds since 1970-01-01 UTC, from /proc on
// Linux; nothing when it cannot be read.
std::optional<std::uint64_t> process_start_millis(std::int64_t pid);

}  // namespace qiro
