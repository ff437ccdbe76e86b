/*
 * Locates the Codex desktop app, inspects its processes and starts, restarts or quits it by
 * running the system tools pgrep, pkill and open through ProcessSpec. Whether the app runs is
 * always decided by codex_process_ids, which matches command lines against a regex anchored on the
 * bundle path. Every wait and clock read goes through CodexControl, whose sleep and clock
 * functions replace the real ones when set. launch_or_restart_codex orders the steps: quit when
 * restarting, wait out any self-update, then open.
 */
#include "codex/app_finder.h"

#include "base/log.h"
#include "codex/packages.h"
#include "platform/process.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kNotFoundMessage = "没有找到 Codex 桌面版，请先安装或手动选择它的位置。";
constexpr std::string_view kOpenFailed = "Codex 没有启动成功，请手动打开试试。";
constexpr std::string_view kQuitTimeout =
    "Codex 没有退出（可能还有任务在运行，或者弹了确认框）。请手动退出 Codex，再点“启动 Codex”。";
constexpr std::string_view kUpdating =
    "Codex 正在安装更新，还没有装完。请等一会儿再点“启动 Codex”。";

// Backslash-escapes regex metacharacters so a path matches literally: the dot in Codex.app becomes
// \. and no longer matches any character.
std::string escape_regex(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.^$*+?()[]{}|";
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool only_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path whose version cannot be read is not taken as a Codex app; `custom` records that the path
// came from the saved choice.
std::optional<CodexAppInfo> app_at(const fs::path& path, bool custom) {
  auto version = read_codex_app_version(path);
  if (!version.ok()) return std::nullopt;
  CodexAppInfo info;
  info.found = true;
  info.path = path;
  info.version = std::move(version).value();
  info.from_saved_path = custom;
  return info;
}

}  // namespace

void CodexControl::pause(milliseconds d) const {
  if (sleep) return sleep(d);
  std::this_thread::sleep_for(d);
}

std::chrono::steady_clock::time_point CodexControl::steady_now() const {
  return now ? now() : std::chrono::steady_clock::now();
}

std::uint64_t CodexControl::wall_millis() const {
  return now_millis ? now_millis() : qiro::now_millis();
}

std::vector<fs::path> codex_app_candidates(const fs::path& home) {
  std::vector<fs::path> out{"/Applications/ChatGPT.app", "/Applications/Codex.app"};
  if (!home.empty()) {
    out.push_back(home / "Applications" / "ChatGPT.app");
    out.push_back(home / "Applications" / "Codex.app");
  }
  return out;
}

// For /Applications/Codex.app the pattern is ^/Applications/Codex\.app/Contents/MacOS/, so only
// executables inside that bundle match and a copy elsewhere does not.
std::string codex_process_pattern(std::string_view app_path) {
  return "^" + escape_regex(app_path) + "/Contents/MacOS/";
}

std::string codex_updater_pattern() {
  std::string e = escape_regex(kCodexBundleId);
  return e + ".*Autoupdate|Autoupdate.*" + e;
}

std::vector<std::int64_t> codex_process_ids(const CodexControl& ctl, const fs::path& app) {
  ProcessSpec spec;
  spec.program = ctl.tools.pgrep;
  spec.args = {"-f", codex_process_pattern(app.string())};
  spec.capture_stdout = true;
  spec.output_cap = 1024 * 1024;
  auto r = run_process(spec);
  if (!r.ok()) return {};
  std::vector<std::int64_t> ids;
  std::istringstream words(r->output);
  for (std::string w; words >> w;) {
    if (!only_digits(w)) continue;
    // Words too long for a number are not process ids.
    if (w.size() > 18) continue;
    ids.push_back(std::stoll(w));
  }
  return ids;
}

bool codex_is_running(const CodexControl& ctl, const fs::path& app) {
  return !codex_process_ids(ctl, app).empty();
}

RunningSince codex_running_since(const CodexControl& ctl, const fs::path& app) {
  auto ids = codex_process_ids(ctl, app);
  if (ids.empty()) return {};
  std::optional<std::uint64_t> earliest;
  for (auto id : ids) {
    if (id > INT32_MAX) continue;
    auto start = process_start_millis(id);
    if (start && (!earliest || *start < *earliest)) earliest = start;
  }
  // With processes found but no start time readable, started_at takes the current wall-clock time.
  return {true, earliest ? earliest : std::optional<std::uint64_t>(ctl.wall_millis())};
}

CodexAppInfo find_codex_app_in(const std::optional<std::string>& chosen,
                               const std::vector<fs::path>& candidates, const CodexControl& ctl) {
  std::optional<CodexAppInfo> info;
  // The saved choice is tried first; candidates are checked in order only while nothing is found,
  // so the first readable one wins.
  if (chosen) info = app_at(fs::path(*chosen), true);
  for (const auto& c : candidates) {
    if (info) break;
    info = app_at(c, false);
  }
  if (!info) return CodexAppInfo{};
  auto since = codex_running_since(ctl, *info->path);
  info->running = since.running;
  info->earliest_start_ms = since.started_at;
  return *info;
}

Status quit_codex(const CodexControl& ctl, const fs::path& app) {
  ProcessSpec spec;
  spec.program = ctl.tools.pkill;
  spec.args = {"-TERM", "-f", codex_process_pattern(app.string())};
  (void)run_process(spec);  // its outcome is ignored: the wait below decides
  // Polls every quit_poll until no process matches, then pauses quit_settle before succeeding;
  // with the defaults that is up to 12 s of 200 ms polls, then 400 ms.
  const auto deadline = ctl.steady_now() + ctl.quit_deadline;
  while (ctl.steady_now() < deadline) {
    if (!codex_is_running(ctl, app)) {
      ctl.pause(ctl.quit_settle);
      return {};
    }
    ctl.pause(ctl.quit_poll);
  }
  return app_error(code::kIo, kQuitTimeout);
}

Status wait_codex_self_update(const CodexControl& ctl) {
  const auto deadline = ctl.steady_now() + ctl.updater_deadline;
  bool waited = false;
  while (true) {
    ProcessSpec spec;
    spec.program = ctl.tools.pgrep;
    spec.args = {"-f", codex_updater_pattern()};
    auto r = run_process(spec);
    // Only a pgrep that ran and exited 0, meaning something matched, counts as an update in
    // progress; a failed run counts as none.
    bool updating = r.ok() && r->exited && r->exit_code == 0;
    if (!updating) {
      // The grace pause follows only an actual wait, so a launch with no pending update does not
      // sleep.
      if (waited) ctl.pause(ctl.updater_grace);
      return {};
    }
    // The deadline is checked only after a positive poll: with the defaults at most 90 s of 500 ms
    // polls before the updating error.
    if (ctl.steady_now() >= deadline) return app_error(code::kIo, kUpdating);
    ctl.pause(ctl.updater_poll);
    waited = true;
  }
}

Status open_codex(const CodexControl& ctl, const fs::path& app) {
  ProcessSpec spec;
  spec.program = ctl.tools.open;
  spec.args = {"-a", app.string()};
  QIRO_ASSIGN(auto r, run_process(spec));
  // When `open` cannot be run its own error is passed up; a run that exited non-zero or did not
  // exit gives the open-failed message.
  if (!r.exited || r.exit_code != 0) return app_error(code::kIo, kOpenFailed);
  return {};
}

Result<LaunchOutcome> launch_or_restart_codex(const CodexAppInfo& app, bool sandbox, bool restart,
                                              const CodexControl& ctl) {
  if (!app.found || !app.path) return app_error(code::kNotFound, kNotFoundMessage);
  if (sandbox) {
    if (app.running && restart) return LaunchOutcome{false, "沙盒模式：没有真的重启 Codex。"};
    return LaunchOutcome{false, "沙盒模式：没有真的启动 Codex。"};
  }
  const auto& path = *app.path;
  if (!app.running) {
    QIRO_TRY(wait_codex_self_update(ctl));
    QIRO_TRY(open_codex(ctl, path));
    return LaunchOutcome{true, "Codex 已启动"};
  }
  // A running app with restart is quit, then any self-update is waited out before reopening;
  // without restart, open is still run on the running app.
  if (restart) {
    QIRO_TRY(quit_codex(ctl, path));
    QIRO_TRY(wait_codex_self_update(ctl));
    QIRO_TRY(open_codex(ctl, path));
    return LaunchOutcome{true, "Codex 已重启，新配置已生效"};
  }
  QIRO_TRY(open_codex(ctl, path));
  return LaunchOutcome{true, "Codex 已在运行"};
}

}  // namespace qiro
