#pragma once
// The Codex desktop app on this machine: finding it (the user's choice first, then the default
// locations), whether it runs and since when, and starting, restarting and quitting it with the
// system tools.

#include "base/app_error.h"
#include "base/json_record.h"
#include "codex/codex_app_info.h"
#include "platform/tools.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// How the finder and launcher reach the system, and how long they wait. Tests replace the tools
// with stand-ins and time with a fake clock.
struct CodexControl {
  ToolPaths tools;
  std::function<void(std::chrono::milliseconds)> sleep;        // default: sleeps the thread
  std::function<std::chrono::steady_clock::time_point()> now;  // default: the steady clock
  std::function<std::uint64_t()> now_millis;                   // default: the wall clock

  std::chrono::milliseconds quit_deadline{12000};
  std::chrono::milliseconds quit_poll{200};
  std::chrono::milliseconds quit_settle{400};
  std::chrono::milliseconds updater_deadline{90000};
  std::chrono::milliseconds updater_poll{500};
  std::chrono::milliseconds updater_grace{1000};

  void pause(std::chrono::milliseconds d) const;
  std::chrono::steady_clock::time_point steady_now() const;
  std::uint64_t wall_millis() const;
};

struct LaunchOutcome {
  bool started = false;
  std::string message;
  bool operator==(const LaunchOutcome&) const = default;
};
BOOST_DESCRIBE_STRUCT(LaunchOutcome, (), (started, message))

// The default locations in order; the home-folder ones only when `home` is not empty.
std::vector<std::filesystem::path> codex_app_candidates(const std::filesystem::path& home);

// "^" + the path with regex characters escaped + "/Contents/MacOS/".
std::string codex_process_pattern(std::string_view app_path);
std::string codex_updater_pattern();

// The ids "pgrep -f" lists for the app's processes; empty when the tool fails.
std::vector<std::int64_t> codex_process_ids(const CodexControl& ctl,
                                            const std::filesystem::path& app);
bool codex_is_running(const CodexControl& ctl, const std::filesystem::path& app);

struct RunningSince {
  bool running = false;
  std::optional<std::uint64_t> started_at;  // earliest start; now when none could be read
};
RunningSince codex_running_since(const CodexControl& ctl, const std::filesystem::path& app);

// The chosen app when it is still a Codex app, else the first candidate that is; never fails.
CodexAppInfo find_codex_app_in(const std::optional<std::string>& chosen,
                               const std::vector<std::filesystem::path>& candidates,
                               const CodexControl& ctl);

Status quit_codex(const CodexControl& ctl, const std::filesystem::path& app);
Status wait_codex_self_update(const CodexControl& ctl);
Status open_codex(const CodexControl& ctl, const std::filesystem::path& app);

Result<LaunchOutcome> launch_or_restart_codex(const CodexAppInfo& app, bool sandbox, bool restart,
                                              const CodexControl& ctl);

}  // namespace qiro
