#pragma once
// Stand-ins for the Codex side of the machine: an app bundle with its Info.plist and an engine
// script, and the system tools pgrep, pkill and open as scripts over a process table file.
//
//   FakeCodexApp app(dir / "Codex.app", "26.415.1");
//   app.set_engine(EngineMode::Json, R"({"models":[{"slug":"gpt-5","visibility":"list"}]})");
//   FakeTools tools(dir / "tools");
//   tools.add_process(4242, app.path().string() + "/Contents/MacOS/Codex");
//   ToolPaths paths = tools.paths();

#include "platform/tools.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qiro::test {

enum class EngineMode {
  Json,        // prints the list, exits 0
  Banner,      // prints a banner line first
  JsonExit1,   // prints the list, exits 1
  Hang,        // never ends
  Grandchild,  // prints the list and exits, but a child it left behind keeps the output open
  Huge,        // prints "{" and two megabytes of blanks
};

class FakeCodexApp {
 public:
  // Writes Contents/Info.plist (and Contents/MacOS/Codex). No version: the key is left out.
  explicit FakeCodexApp(std::filesystem::path app, std::optional<std::string> version = "1.0.0",
                        std::string bundle_id = "com.openai.codex");
  const std::filesystem::path& path() const { return app_; }

  // Installs the engine script with a mode and the text it prints.
  void set_engine(EngineMode mode, const std::string& output);
  // Lines the engine wrote about each run ("CODEX_HOME=<dir> ARGS=<args>").
  std::vector<std::string> engine_runs() const;
  // The process id of the child left behind by the Grandchild mode, once it ran.
  std::optional<long> grandchild_pid() const;

  static void write_info_plist(const std::filesystem::path& app,
                               const std::optional<std::string>& version,
                               const std::string& bundle_id);

 private:
  std::filesystem::path bin_dir() const;
  std::filesystem::path app_;
};

class FakeTools {
 public:
  explicit FakeTools(std::filesystem::path dir);
  ToolPaths paths() const;

  // One running process: "<pid> <command line>".
  void add_process(long pid, const std::string& command_line);
  std::vector<std::string> processes() const;
  // Every call of a stand-in, "<tool> <args...>" in order.
  std::vector<std::string> calls() const;
  void clear_calls();

  // open exits with this status (and starts nothing) when not 0.
  void set_open_exit(int status);
  // pkill finds its processes but they do not end.
  void set_stubborn(bool stubborn);
  // The updater processes vanish after this many more pgrep calls for the updater.
  void set_updater_left(int polls);

 private:
  std::filesystem::path dir_;
};

// Whether a process is gone (or only a zombie waiting to be reaped).
bool process_gone(long pid);

}  // namespace qiro::test
