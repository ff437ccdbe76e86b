#pragma once
// Runs a program to its end with a time limit: standard input from /dev/null, its output and
// error output into files (read back afterwards), in a process group of its own so that what it
// starts is ended with it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qiro::test {

struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string out;
  std::string err;
};

// `env` holds "NAME=value" entries and is the program's whole environment. The output files are
// `<log_stem>.out` and `<log_stem>.err`.
ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& cwd, const std::filesystem::path& log_stem,
                      std::chrono::seconds limit);

}  // namespace qiro::test
