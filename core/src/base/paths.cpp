/*
 * Works out where the launcher keeps its own data and where the Codex and Claude Code homes are,
 * from environment variables, build options and the user's home folder. Sandbox mode, chosen by a
 * variable or by a dev build, places all three homes inside one sandbox folder. The guards then
 * refuse writes to the real homes: in sandbox mode when a home resolves to the real one, and in a
 * dev build outside the sandbox unless real changes are allowed. Writes and removals are limited
 * to the sandbox folder, which must be owned by the user and closed to others.
 */
#include "base/paths.h"

#include "base/fs.h"
#include "base/text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.qiroapi.rirudezuvidiz";
constexpr const char* kSandboxName = "qiro-rirud-ezuvidiz-sandbox";

fs::path temp_folder() {
  if (auto t = env_nonempty("TMPDIR")) return *t;
  return "/tmp";
}

// The user's application-data folder: Application Support on macOS, the XDG data home here.
fs::path app_support_home() {
#ifdef __APPLE__
  fs::path home = home_folder();
  // Without a known home folder, the data goes under a folder relative to the working directory.
  if (home.empty()) return fs::path(".") / kIdentifier;
  return home / "Library/Application Support" / kIdentifier;
#else
  if (auto x = env_nonempty("XDG_DATA_HOME")) return fs::path(*x) / kIdentifier;
  fs::path home = home_folder();
  if (home.empty()) return fs::path(".") / kIdentifier;
  return home / ".local/share" / kIdentifier;
#endif
}

}  // namespace

std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to the empty string is treated like one that is not set.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

EnvBool env_bool(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return EnvBool::Unset;
  std::string_view s(v);
  // Only these exact words count; "TRUE", "yes" or "" give Unset, just as a missing variable does.
  if (s == "1" || s == "true") return EnvBool::On;
  if (s == "0" || s == "false") return EnvBool::Off;
  return EnvBool::Unset;
}

fs::path home_folder() {
  if (auto h = env_nonempty("HOME")) return *h;
  // If the passwd entry does not fit this buffer, getpwuid_r fails and the home is reported as
  // empty.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
      *out->pw_dir) {
    return out->pw_dir;
  }
  return {};
}

fs::path default_codex_home() {
  if (auto v = env_nonempty("CODEX_HOME")) return *v;
  fs::path home = home_folder();
  return (home.empty() ? fs::path(".") : home) / ".codex";
}

fs::path default_claude_home() {
  if (auto v = env_nonempty("CLAUDE_CONFIG_DIR")) return *v;
  fs::path home = home_folder();
  return (home.empty() ? fs::path(".") : home) / ".claude";
}

Paths resolve_paths(const PathOptions& opts) {
  Paths p;
  EnvBool sb = env_bool("QIRO_LAUNCHER_SANDBOX");
  // The variable overrides the build. A dev build with the variable unset runs sandboxed, "0"
  // turns the sandbox off even in a dev build, and "1" turns it on in any build.
  p.sandbox = sb == EnvBool::Unset ? opts.dev : sb == EnvBool::On;
  p.allow_real = env_bool("QIRO_LAUNCHER_ALLOW_REAL") == EnvBool::On;
  p.dev = opts.dev;
  if (p.sandbox) {
    // An empty variable counts as unset: an empty folder name would put the homes in the
    // current working folder.
    fs::path dir;
    // Precedence: the environment, then the caller's option, then a fixed name in the temporary
    // folder.
    if (auto v = env_nonempty("QIRO_LAUNCHER_SANDBOX_DIR")) {
      dir = *v;
    } else if (opts.sandbox_dir) {
      dir = *opts.sandbox_dir;
    } else {
      dir = temp_folder() / kSandboxName;
      // This flag records that neither the variable nor the option chose the folder.
      p.sandbox_dir_default = true;
    }
    p.sandbox_dir = dir;
    p.app_home = dir / "app-home";
    p.codex_home = dir / "codex-home";
    p.claude_home = dir / "claude-home";
  } else {
    if (auto v = env_nonempty("QIRO_LAUNCHER_HOME")) {
      p.app_home = *v;
    } else {
      p.app_home = app_support_home();
    }
    p.codex_home = default_codex_home();
    p.claude_home = default_claude_home();
  }
  return p;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // A path that cannot be canonicalised, for example one that does not exist yet, is compared in
  // its given form.
  auto canon = [](const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
  };
  auto norm = [](fs::path p) {
    p = p.lexically_normal();
    // A trailing separator leaves an empty last element; drop it.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
  };
  return norm(canon(a)) == norm(canon(b));
}

namespace {

Status guard_home(const Paths& paths, const fs::path& home, const fs::path& real_home,
                  const char* sandbox_msg, const char* dev_msg) {
  if (paths.sandbox) {
    // In sandbox mode only a home that resolves to the real one is refused. The allow_real flag
    // plays no part here.
    if (same_path(home, real_home)) return app_error(code::kSandboxGuard, sandbox_msg);
    return {};
  }
  // Outside the sandbox, a dev build is refused unless the allow-real variable is "1" or "true".
  if (paths.dev && !paths.allow_real) return app_error(code::kSandboxGuard, dev_msg);
  return {};
}

}  // namespace

Status guard_codex_home(const Paths& paths) {
  return guard_home(paths, paths.codex_home, default_codex_home(),
                    "沙盒模式下不允许改动真实的 Codex 配置目录。",
                    "开发版本不允许改动真实的 Codex 配置。请使用沙盒模式，或安装正式版本。");
}

Status guard_claude_home(const Paths& paths) {
  return guard_home(paths, paths.claude_home, default_claude_home(),
                    "沙盒模式下不允许改动真实的 Claude Code 配置目录。",
                    "开发版本不允许改动真实的 Claude Code 配置。请使用沙盒模式，或安装正式版本。");
}

Status guard_sandbox_write(const Paths& paths, const fs::path& target) {
  return guard_within(write_root(paths), target);
}

Status write_guarded(const Paths& paths, const fs::path& target, std::string_view content) {
  return write_atomic_within(write_root(paths), target, content);
}

fs::path write_root(const Paths& paths) {
  // Outside sandbox mode the root is the empty path.
  return paths.sandbox ? paths.sandbox_dir : fs::path();
}

Status remove_guarded(const Paths& paths, const fs::path& target) {
  return remove_within(write_root(paths), target);
}

Status check_sandbox_dir(const fs::path& dir) {
  std::error_code ec;
  // If the status cannot be read, it counts as missing and the folder is created. A folder that
  // already exists keeps its mode and is judged below.
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    fs::create_directories(dir, ec);
    if (ec) return io_error(ec);
    set_mode(dir, fs::perms::owner_all);
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link at the sandbox path fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return io_error_errno(errno);
  // A shared temporary folder could hold a folder planted by another user; never use it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return app_error(code::kSandboxGuard, "沙盒目录不属于当前用户或权限不安全，已拒绝使用：" +
                                              shown_text(path_display_string(dir)));
  }
  return {};
}

}  // namespace qiro
