/*
 * Turns the start-up inputs into a running LauncherService. build_setup_config starts from the
 * built-in endpoints and applies environment overrides only when paths.sandbox is set, reading
 * them through an injectable EnvReader; address overrides must pass env_override_allowed, and a
 * refused one is logged under app_home. setup resolves the paths, checks a default sandbox folder,
 * builds the configuration and fills unset deps from the Runtime. It then creates the service and
 * runs, in order, the catalog move, staging cleanup, update source, bridge restore and tray sync
 * before spawning the refresh loop; SetupHooks can replace single steps.
 */
#include "service/setup.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "codex/installer.h"
#include "codex/update_rules.h"
#include "net/url_rules.h"
#include "service/bridge_control.h"
#include "service/codex_state.h"

#include <array>
#include <cstdlib>
#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

// Built-in endpoints of the maker's services.
const std::string_view kBuiltinSiteOrigin = "https://api.qiro.cn";
const std::string_view kBuiltinStatusUrl = "https://status.qiro.cn/api/status";
const std::string_view kBuiltinShopUrl = "https://shop.qiro.cn";
const std::string_view kBuiltinReleaseBase =
    "https://qiro-release.oss-cn-hangzhou.aliyuncs.com/qiro-codex";

namespace {

void log_refused_override(const LogHome& home, const char* name, std::string_view value) {
  // Without an app home there is no log folder to append to, so the refusal goes unrecorded.
  if (home.app_home.empty()) return;
  append_log(home, "忽略无效的地址设置 " + std::string(name) + "=" + std::string(value) +
                       "，改用默认地址");
}

// The override when present, counted (sandbox) and allowed; a refused one is logged.
std::optional<std::string> address_override(const EnvReader& env, const char* name, bool sandbox,
                                            const LogHome& log_home) {
  // read_env_if yields nothing outside sandbox mode, so release runs never see these overrides.
  auto value = read_env_if(env, name, sandbox);
  if (!value) return std::nullopt;
  // The sandbox gate was already applied by read_env_if, hence the fixed `true`.
  if (env_override_allowed(true, *value)) return value;
  log_refused_override(log_home, name, *value);
  return std::nullopt;
}

// Compares whole path components after lexical normalisation, without touching the disk or
// resolving links: "/h/Desktop/x" is under "/h/Desktop", "/h/Desktopx" is not, and a path equal to
// the root counts as under it.
bool is_under(const fs::path& inner, const fs::path& root) {
  auto i = inner.lexically_normal();
  auto r = root.lexically_normal();
  auto mismatch = std::mismatch(r.begin(), r.end(), i.begin(), i.end());
  return mismatch.first == r.end();
}

// Candidate package folders in search order: the bundled resource folder (the only entry whose
// flag is false), the folder beside the launcher's bundle, then QIRO_CODEX_PACKAGE_DIR in sandbox
// mode, which is skipped when empty.
std::vector<PackageDir> package_dirs_for(const SetupInput& input, const Paths& paths) {
  std::vector<PackageDir> dirs;
  if (input.resource_dir) dirs.push_back({*input.resource_dir / "codex-package", false});
  if (input.executable_path) {
    if (auto near = own_bundle_parent(*input.executable_path, home_folder())) {
      dirs.push_back({*near, true});
    }
  }
  if (auto extra = read_env_if(input.env, "QIRO_CODEX_PACKAGE_DIR", paths.sandbox)) {
    if (!extra->empty()) dirs.push_back({fs::path(*extra), true});
  }
  return dirs;
}

}  // namespace

EnvReader process_env() {
  // The lambda copies the value out of getenv at once and reports an unset variable as nullopt.
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

bool env_override_allowed(bool enabled, std::string_view text) {
  // Disabled overrides fail before any parsing; otherwise the text must parse as an absolute URL,
  // name a loopback host and pass is_allowed_site_url.
  if (!enabled) return false;
  auto url = parse_absolute_url(text);
  return url && is_loopback_host(url->encoded_host()) && is_allowed_site_url(*url);
}

std::optional<std::string> read_env_if(const EnvReader& env, const char* name, bool flag) {
  // A null EnvReader and text that is not valid UTF-8 both read as an unset variable.
  if (!flag || !env) return std::nullopt;
  auto v = env(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> release_base_url(const EnvReader& env, bool sandbox) {
  std::string text;
  if (sandbox) {
    // In sandbox mode a missing variable becomes "" and so no release base at all; the built-in
    // base is used only outside sandbox mode.
    text = read_env_if(env, "QIRO_RELEASE_BASE_URL", true).value_or("");
  } else {
    text = std::string(kBuiltinReleaseBase);
  }
  auto base = trim_trailing_slashes(text);
  if (base.empty()) return std::nullopt;
  return base;
}

fs::path resource_dir_beside(const fs::path& executable) {
  return executable.parent_path() / "resources";
}

std::optional<fs::path> own_bundle_parent(const fs::path& executable, const fs::path& home) {
  fs::path bundle;
  // Walks up from the executable to the nearest component ending in ".app", stopping at the root
  // where a path equals its parent; "/Applications/X.app/Contents/MacOS/x" gives the bundle
  // "/Applications/X.app" and the parent "/Applications".
  for (fs::path p = executable; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    if (p.extension() == ".app") {
      bundle = p;
      break;
    }
  }
  if (bundle.empty()) return std::nullopt;
  fs::path parent = bundle.parent_path();
  std::error_code ec;
  if (parent.empty() || !fs::exists(parent, ec)) return std::nullopt;
  // A parent path containing an AppTranslocation component is refused, as are parents inside the
  // home's Desktop, Downloads or Documents; an empty home skips the latter check.
  for (const auto& part : parent) {
    if (part == "AppTranslocation") return std::nullopt;
  }
  if (!home.empty()) {
    for (const char* name : {"Desktop", "Downloads", "Documents"}) {
      if (is_under(parent, home / name)) return std::nullopt;
    }
  }
  return parent;
}

ToolPaths installer_tools_in(const fs::path& dir) {
  // Only these six entries are set; every other ToolPaths member keeps its default.
  ToolPaths t;
  t.zipinfo = dir / "zipinfo";
  t.ditto = dir / "ditto";
  t.hdiutil = dir / "hdiutil";
  t.codesign = dir / "codesign";
  t.sysctl = dir / "sysctl";
  t.sw_vers = dir / "sw_vers";
  return t;
}

void clean_install_staging(const fs::path& app_home, fs::file_time_type now) {
  const fs::path staging = install_staging_dir(app_home);
  for (const auto& entry : list_folder(staging).entries) {
    std::error_code e;
    auto modified = fs::last_write_time(entry.path(), e);
    if (e) continue;
    // The cutoff is 86,400 seconds: an entry last modified 25 hours before `now` is removed, one
    // modified 23 hours before is kept.
    if (now - modified <= std::chrono::seconds(86'400)) continue;
    // A parked Codex app (KEEP) is never deleted, nor the folder of a running install.
    if (staging_entry_protected(entry.path())) continue;
    // symlink_status does not follow links, so a link to a folder goes through remove and only the
    // link is deleted; removal errors are ignored.
    auto status = entry.symlink_status(e);
    if (e) continue;
    if (fs::is_directory(status)) {
      fs::remove_all(entry.path(), e);
    } else {
      fs::remove(entry.path(), e);
    }
  }
}

UpdateAddress update_source_for(const std::optional<std::string>& release_base, bool sandbox,
                                bool updater_has_key) {
  UpdateAddress src;
  src.sandbox = sandbox;
  // Without a release base or an updater key the address stays empty but still carries the sandbox
  // flag.
  if (!release_base || !updater_has_key) return src;
  std::string text = trim_trailing_slashes(*release_base) + "/latest.json";
  if (update_url_allowed(text, sandbox)) src.url = std::move(text);
  return src;
}

SetupConfig build_setup_config(const SetupInput& input, const Paths& paths) {
  const bool sandbox = paths.sandbox;
  // The reader is resolved once and stored into the copy `in`, so package_dirs_for reads the same
  // environment as the rest of this function.
  const EnvReader env = input.env ? input.env : process_env();
  const LogHome log_home = paths;
  SetupInput in = input;
  in.env = env;

  SetupConfig out;
  ServiceConfig& c = out.service;
  c.version = input.version;
  c.paths = paths;
  c.origin = address_override(env, "QIRO_ORIGIN", sandbox, log_home)
                 .value_or(std::string(kBuiltinSiteOrigin));
  c.secret_store = make_secret_store(paths);

  c.status_url = std::string(kBuiltinStatusUrl);
  if (auto status = read_env_if(env, "QIRO_STATUS_URL", sandbox)) {
    // Unlike the other addresses, an empty QIRO_STATUS_URL is accepted as given and leaves
    // status_url empty.
    if (status->empty() || env_override_allowed(true, *status)) {
      c.status_url = *status;
    } else {
      log_refused_override(log_home, "QIRO_STATUS_URL", *status);
    }
  }

  if (!sandbox) {
    out.shop_url = std::string(kBuiltinShopUrl);
  } else if (auto shop = address_override(env, "QIRO_SHOP_URL", true, log_home)) {
    out.shop_url = *shop;
  } else if (c.origin != kBuiltinSiteOrigin) {
    std::string origin = c.origin;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    out.shop_url = origin + "/shop";
  }

  c.package_dirs = package_dirs_for(in, paths);
  // Read straight through the reader but gated on sandbox mode; only the exact text "1" sets the
  // empty override list.
  if (sandbox && env("QIRO_LAUNCHER_ISOLATE_CODEX") == std::optional<std::string>("1")) {
    c.codex_app_override = std::vector<fs::path>{};
  }
  c.package_mirror =
      parse_package_mirror(read_env_if(env, "QIRO_PACKAGE_MIRROR_URL", sandbox).value_or(""),
                           read_env_if(env, "QIRO_PACKAGE_MIRROR_CODE", sandbox).value_or(""));
  c.release_base = release_base_url(env, sandbox);
  if (auto dir = read_env_if(env, "QIRO_MACOS_TOOLS_DIR", sandbox); dir && !dir->empty()) {
    c.tools = installer_tools_in(*dir);
  }
  // An unknown executable path leaves program_path empty.
  c.program_path = input.executable_path.value_or(std::filesystem::path());
  return out;
}

Result<SetupResult> setup(const SetupInput& input, Runtime& runtime, ServiceDeps deps,
                          const SetupHooks& hooks) {
  const Paths paths = input.paths ? *input.paths : resolve_paths(PathOptions{});
  // The built-in sandbox folder sits in the shared temporary folder: refuse one that another
  // user planted or that others can write to.
  if (paths.sandbox && paths.sandbox_dir_default) QIRO_TRY(check_sandbox_dir(paths.sandbox_dir));
  SetupConfig config = build_setup_config(input, paths);
  // Copied now because config.service is moved into LauncherService::create below.
  const auto release_base = config.service.release_base;
  // Sandbox runs may answer the file-open panel with a fixed location, so that tests can drive
  // the window; an empty value answers as if the panel was cancelled.
  const EnvReader env = input.env ? input.env : process_env();
  if (auto preset = read_env_if(env, "QIRO_TEST_CHOOSE_PATH", paths.sandbox)) {
    deps.dialogs = std::make_shared<PresetDialogService>(*preset);
  }
  // Only unset dependencies are filled; anything the caller supplied is kept.
  if (!deps.tasks) deps.tasks = runtime.blocking_executor();
  if (!deps.io) deps.io = runtime.io_executor();
  if (!deps.stop.stop_possible()) deps.stop = runtime.stop_token();
  // A creation failure returns the error before any of the later side effects run.
  QIRO_ASSIGN(auto service, LauncherService::create(std::move(config.service), std::move(deps)));
  service->set_shop_url(config.shop_url);
  if (hooks.move_model_catalog) {
    hooks.move_model_catalog(*service);
  } else {
    move_model_catalog(*service);
  }
  // Old staging folders go; in sandbox mode only from a staging folder inside the sandbox.
  if (guard_sandbox_write(paths, install_staging_dir(paths.app_home)).ok()) {
    clean_install_staging(paths.app_home, fs::file_time_type::clock::now());
  }

  SetupResult result;
  // A key that is blank or only whitespace counts as no key, so no update source is installed.
  const bool has_key = !trim_ascii(input.updater_pubkey).empty();
  result.update_source = update_source_for(release_base, paths.sandbox, has_key);
  if (result.update_source.url) {
    service->set_update_source(
        make_update_source(*result.update_source.url, paths.sandbox, input.updater_pubkey));
  }
  // The bridge step may block; the tray is synced only when it reports the bridge as started.
  const bool bridge_back =
      hooks.restore_bridge ? hooks.restore_bridge(*service) : restore_bridge(*service);
  if (bridge_back) {
    if (hooks.sync_tray) {
      hooks.sync_tray(*service);
    } else {
      service->sync_tray();
    }
  }
  // The loop runs on the runtime's I/O executor and is handed the service before the result takes
  // ownership of it.
  result.refresh_loop = spawn_refresh_loop(runtime.io_executor(), service);
  result.service = std::move(service);
  return result;
}

}  // namespace qiro
