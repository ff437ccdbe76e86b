#include "codex/engine_probe.h"

#include "base/fs.h"
#include "platform/process.h"

namespace qiro {

namespace {

bool is_ascii_alnum_or_dot(char c) {
  return c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string bundled_models_file_name(std::string_view version) {
  std::string out = "bundled-models-";
  for (char c : version) {
    if (is_ascii_alnum_or_dot(c)) out.push_back(c);
  }
  return out + ".json";
}

bool looks_like_engine_list(std::string_view text) {
  auto start = text.find_first_not_of(" \t\r\n\f\v");
  return start != std::string_view::npos && text[start] == '{';
}

std::optional<std::string> probe_engine_models(const Paths& paths, const CodexAppInfo& app,
                                               const EngineProbeOptions& options) {
  if (!app.found || !app.path) return std::nullopt;
  const fs::path& app_home = paths.app_home;
  // An app without a version shares the file "bundled-models-.json".
  const fs::path cache_file =
      app_home / "cache" / bundled_models_file_name(app.version.value_or(""));

  auto cached = read_file_if_exists(cache_file);
  if (cached.ok() && *cached && looks_like_engine_list(**cached)) return **cached;

  const fs::path engine = engine_path(options.tools, *app.path);
  std::error_code ec;
  if (!fs::is_regular_file(engine, ec)) return std::nullopt;
  const fs::path probe_home = app_home / "engine-probe";
  // The engine writes its own files into its home: never let that be outside the sandbox.
  if (!guard_sandbox_write(paths, probe_home).ok()) return std::nullopt;
  fs::create_directories(probe_home, ec);
  if (ec) return std::nullopt;

  ProcessSpec spec;
  spec.program = engine;
  spec.args = {"debug", "models", "--bundled"};
  spec.env = {{"CODEX_HOME", probe_home.string()}};
  spec.capture_stdout = true;
  spec.output_cap = options.output_cap;
  spec.deadline = options.deadline;
  spec.poll = options.poll;
  auto run = run_process(spec);
  if (!run.ok() || !run->success() || run->truncated) return std::nullopt;
  if (!looks_like_engine_list(run->output)) return std::nullopt;

  // The cache is a convenience: a refused or failed write leaves the answer as it is.
  (void)write_guarded(paths, cache_file, run->output);
  return std::move(run->output);
}

}  // namespace qiro
