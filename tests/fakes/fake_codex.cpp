#include "fakes/fake_codex.h"

#include "support/files.h"

#include <signal.h>

#include <fstream>
#include <sstream>

namespace qiro::test {
namespace fs = std::filesystem;

namespace {

// fs::permissions replaces the whole mode here: the owner gets rwx, the group r-x and others
// nothing. The exec bit is what lets the code under test start the script directly.
void write_script(const fs::path& p, const std::string& body) {
  write_bytes(p, body);
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A file that does not exist yet gives an empty vector, because the stream simply fails, so a log
// that was never written reads as "no lines".
std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The words must match the case labels in kEngineScript. A value outside the enum falls through to
// "json".
const char* mode_word(EngineMode m) {
  switch (m) {
    case EngineMode::Json:
      return "json";
    case EngineMode::Banner:
      return "banner";
    case EngineMode::JsonExit1:
      return "fail";
    case EngineMode::Hang:
      return "hang";
    case EngineMode::Grandchild:
      return "grandchild";
    case EngineMode::Huge:
      return "huge";
  }
  return "json";
}

// Every run first appends its CODEX_HOME and arguments to runs.log. hang uses exec, so the pid the
// caller started is the sleeping one. grandchild leaves a background sleep that inherits stdout
// and records its pid. huge prints "{" and then 2000000 spaces and never closes the object. An
// unknown mode prints nothing and exits 0.
constexpr const char* kEngineScript = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo "CODEX_HOME=$CODEX_HOME ARGS=$*" >> "$dir/runs.log"
case "$(cat "$dir/mode")" in
  json) cat "$dir/output.json" ;;
  banner) echo "Codex engine 1.0"; cat "$dir/output.json" ;;
  fail) cat "$dir/output.json"; exit 1 ;;
  hang) exec sleep 600 ;;
  grandchild) sleep 600 & echo $! > "$dir/grandchild.pid"; cat "$dir/output.json" ;;
  huge) printf '{'; head -c 2000000 /dev/zero | tr '\000' ' ' ;;
esac
exit 0
)SH";

// The pattern is taken from $2, so exactly one option is expected before it. For updater patterns,
// each call counts updater-left down, and the call that finds it at 0 or below drops the
// Autoupdate lines and the counter. With 2: call one writes 1, call two writes 0, call three
// removes the lines and then finds none. Like pgrep, it prints the matching pids and exits 0 if
// any matched and 1 otherwise.
constexpr const char* kPgrep = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo "pgrep $*" >> "$dir/calls.log"
pattern="$2"
touch "$dir/processes"
case "$pattern" in
  *Autoupdate*)
    if [ -f "$dir/updater-left" ]; then
      n=$(cat "$dir/updater-left")
      if [ "$n" -le 0 ]; then
        grep -v Autoupdate "$dir/processes" > "$dir/processes.tmp"
        mv "$dir/processes.tmp" "$dir/processes"
        rm -f "$dir/updater-left"
      else
        echo $((n - 1)) > "$dir/updater-left"
      fi
    fi ;;
esac
found=1
while read -r pid cmd; do
  if printf '%s\n' "$cmd" | grep -E -q -- "$pattern"; then echo "$pid"; found=0; fi
done < "$dir/processes"
exit $found
)SH";

// The pattern is $3, so two options come before it. stubborn exits before the table is touched, so
// the processes stay listed. Otherwise only lines whose command does not match are kept. The
// script exits 0 even when nothing matched.
constexpr const char* kPkill = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo "pkill $*" >> "$dir/calls.log"
pattern="$3"
touch "$dir/processes"
[ -f "$dir/stubborn" ] && exit 0
: > "$dir/processes.tmp"
while read -r pid cmd; do
  if ! printf '%s\n' "$cmd" | grep -E -q -- "$pattern"; then echo "$pid $cmd" >> "$dir/processes.tmp"; fi
done < "$dir/processes"
mv "$dir/processes.tmp" "$dir/processes"
exit 0
)SH";

// open-exit holds the status to exit with, and in that case nothing is added. Otherwise a fixed
// pid is listed with $2 plus the executable path, so the app path is expected after one option.
constexpr const char* kOpen = R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo "open $*" >> "$dir/calls.log"
if [ -f "$dir/open-exit" ]; then exit "$(cat "$dir/open-exit")"; fi
echo "999999 $2/Contents/MacOS/Codex" >> "$dir/processes"
exit 0
)SH";

}  // namespace

// The bundle's executable is a script that exits 0 at once. It exists only so the bundle has the
// layout of a real one.
FakeCodexApp::FakeCodexApp(fs::path app, std::optional<std::string> version, std::string bundle_id)
    : app_(std::move(app)) {
  write_info_plist(app_, version, bundle_id);
  write_script(app_ / "Contents/MacOS/Codex", "#!/bin/sh\nexit 0\n");
}

void FakeCodexApp::write_info_plist(const fs::path& app, const std::optional<std::string>& version,
                                    const std::string& bundle_id) {
  std::ostringstream plist;
  plist << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>)"
        << bundle_id << R"(</string>
  <key>CFBundleName</key>
  <string>Codex</string>
)";
  // Without a version the key is left out entirely rather than written as an empty string.
  if (version)
    plist << "  <key>CFBundleShortVersionString</key>\n  <string>" << *version << "</string>\n";
  plist << "</dict>\n</plist>\n";
  write_bytes(app / "Contents/Info.plist", plist.str());
}

fs::path FakeCodexApp::bin_dir() const {
  return app_ / "Contents/Resources/codex-cli/bin";
}

// The script is rewritten on every call. It reads mode and output.json on each run, so a later
// set_engine changes what the next run does.
void FakeCodexApp::set_engine(EngineMode mode, const std::string& output) {
  write_script(bin_dir() / "codex", kEngineScript);
  write_bytes(bin_dir() / "mode", mode_word(mode));
  write_bytes(bin_dir() / "output.json", output);
}

std::vector<std::string> FakeCodexApp::engine_runs() const {
  return read_lines(bin_dir() / "runs.log");
}

// The result is empty until a Grandchild run has written its pid file. std::stol throws if the
// first line is not a number.
std::optional<long> FakeCodexApp::grandchild_pid() const {
  auto lines = read_lines(bin_dir() / "grandchild.pid");
  if (lines.empty()) return std::nullopt;
  return std::stol(lines.front());
}

// The process table starts empty. calls.log appears only with the first tool call, because the
// scripts create it with >>.
FakeTools::FakeTools(fs::path dir) : dir_(std::move(dir)) {
  write_script(dir_ / "pgrep", kPgrep);
  write_script(dir_ / "pkill", kPkill);
  write_script(dir_ / "open", kOpen);
  write_bytes(dir_ / "processes", "");
}

ToolPaths FakeTools::paths() const {
  ToolPaths t;
  t.pgrep = dir_ / "pgrep";
  t.pkill = dir_ / "pkill";
  t.open = dir_ / "open";
  return t;
}

// Lines follow "pid command"; the scripts read them with `read -r pid cmd`, so the command line
// may contain spaces.
void FakeTools::add_process(long pid, const std::string& command_line) {
  std::ofstream out(dir_ / "processes", std::ios::app);
  out << pid << ' ' << command_line << '\n';
}

std::vector<std::string> FakeTools::processes() const {
  return read_lines(dir_ / "processes");
}
std::vector<std::string> FakeTools::calls() const {
  return read_lines(dir_ / "calls.log");
}
// The next tool call recreates the log. Removing a file that is already absent just returns false.
void FakeTools::clear_calls() {
  fs::remove(dir_ / "calls.log");
}

// The script checks only whether the file exists, so status 0 is expressed by removing it.
void FakeTools::set_open_exit(int status) {
  if (status == 0) {
    fs::remove(dir_ / "open-exit");
  } else {
    write_bytes(dir_ / "open-exit", std::to_string(status));
  }
}

void FakeTools::set_stubborn(bool stubborn) {
  if (stubborn) {
    write_bytes(dir_ / "stubborn", "1");
  } else {
    fs::remove(dir_ / "stubborn");
  }
}

// A count of 0 or less makes the very next updater pgrep call remove the updater lines.
void FakeTools::set_updater_left(int polls) {
  write_bytes(dir_ / "updater-left", std::to_string(polls));
}

// /proc stat has the state letter two characters after the last ")". rfind is used because the
// command name may itself hold ")". Example: "123 (sh) Z 1 …" gives 'Z', so the zombie counts as
// gone. Without /proc, any failure of kill(pid, 0) counts as gone.
bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return ::kill(static_cast<pid_t>(pid), 0) != 0;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace qiro::test
