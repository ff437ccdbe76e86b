#pragma once
// Running a system tool whose output goes to files: standard input on the null device, standard
// output to <log dir>/<name>.out and standard error to <name>.err, under a deadline after which
// the tool's whole process group is killed. Files, not pipes, so a large output never blocks it.

#include "base/app_error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct ToolRun {
  std::string output;    // standard output as text (invalid UTF-8 replaced); empty if unreadable
  bool success = false;  // exited with status 0
};

struct ToolCall {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::chrono::milliseconds deadline{0};
  std::chrono::milliseconds poll{100};
  std::filesystem::path log_dir;
  std::string log_name;
};

// "处理安装包花的时间太长，已经停下。请重试，或换一个安装包。"
inline constexpr std::string_view kToolTooSlow =
    "处理安装包花的时间太长，已经停下。请重试，或换一个安装包。";

// Runs the tool to its end or its deadline. An io error when the files cannot be made, the
// tool cannot be started or polled, or the deadline passed (kToolTooSlow).
Result<ToolRun> run_tool(const ToolCall& call);

// Runs a tool to completion with every standard stream on the null device; its exit status.
// Nothing when it could not be started.
std::optional<int> run_tool_quietly(const std::filesystem::path& program,
                                    const std::vector<std::string>& args);

}  // namespace qiro
