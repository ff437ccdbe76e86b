/*
 * Installs a Codex package (a .zip, a .dmg image or an unpacked .app) into the Applications
 * folder. install_codex_task holds the busy flag, picks the destination, applies the sandbox and
 * debug-build guards, and quits running copies. It then calls install_package, which checks the
 * source, clears stale staging folders, unpacks into a per-run work folder, verifies the bundle
 * and places it. Placing renames, or copies with ditto across volumes. An older copy is parked in
 * the work folder and moved back if the new one cannot be put in place. The Workdir destructor
 * detaches any mounted image and deletes the work folder unless it was marked to keep. Each of the
 * three steps (unpack, verify, install) reports Doing, then Done or Fail, through the job's emit
 * callback.
 */
#include "codex/installer.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "codex/version_order.h"
#include "platform/tool_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// User-facing messages carried in the returned errors; kNotPackage covers every case where no
// bundle with a readable Codex version turns up.
constexpr std::string_view kNotPackage =
    "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 "
    "ChatGPT 程序。";
constexpr std::string_view kAlreadyInPlace =
    "这个 Codex 已经在“应用程序”里了，不用再装。点“已经装过，选择位置”选它就行。";
constexpr std::string_view kZipUnreadable = "这个压缩包打不开，可能没有下载完整。请重新下载再试。";
constexpr std::string_view kZipUnsafe =
    "这个压缩包里有不正常的文件路径，为了安全没有解开。请换一个安装包。";
constexpr std::string_view kDmgUnreadable =
    "这个安装包（.dmg）打不开，可能没有下载完整。请重新下载再试。";
constexpr std::string_view kDmgCopyFailed = "从安装包里取出程序时出错，可能是磁盘空间不够。";
constexpr std::string_view kAppCopyFailed = "复制程序时出错，可能是磁盘空间不够。";
constexpr std::string_view kMoveCopyFailed = "把程序放进“应用程序”时出错，可能是磁盘空间不够。";
constexpr std::string_view kMoveDenied =
    "没有权限把程序放进“应用程序”文件夹。请用管理员账户登录这台电脑再试。";
constexpr std::string_view kNamesTaken =
    "“应用程序”里已经有同名的其他程序，没法放进去。请先把它们改个名字，再重试。";
constexpr std::string_view kStillRunning = "Codex 还在运行，没法替换。请先退出 Codex 再试。";
constexpr std::string_view kBusy = "已经在安装 Codex 了，请等它装完。";

// With no emit callback the install runs silently.
void emit(const InstallJob& job, InstallStep step, StepState state,
          std::optional<std::string> note = std::nullopt) {
  if (job.emit) job.emit(step, state, note);
}

// The settings' rename hook, when set, replaces fs::rename; either way errors come back as a code,
// never as an exception.
std::error_code do_rename(const InstallSettings& s, const fs::path& from, const fs::path& to) {
  if (s.rename) return s.rename(from, to);
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// A plain detach is tried first; if it fails or the tool cannot run, it waits detach_wait and
// forces the detach, ignoring that result.
void detach_image(const fs::path& mount, const InstallSettings& s) {
  auto status = run_tool_quietly(s.tools.hdiutil, {"detach", mount.string()});
  if (status && *status == 0) return;
  std::this_thread::sleep_for(s.detach_wait);
  (void)run_tool_quietly(s.tools.hdiutil, {"detach", mount.string(), "-force"});
}

// The work folder of one install; released (image detached, folder removed unless kept) when
// the install ends, whatever the outcome.
class Workdir {
 public:
  // settings_ is a reference, so the settings must outlive the Workdir; in install_package they
  // live in the job, which does.
  Workdir(fs::path path, const InstallSettings& s) : path_(std::move(path)), settings_(s) {}
  ~Workdir() {
    // The mount point lies inside the work folder, so the image is detached before the folder is
    // removed.
    if (mount_) detach_image(*mount_, settings_);
    if (!keep_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path logs() const { return path_ / "logs"; }
  void set_mount(std::optional<fs::path> m) { mount_ = std::move(m); }
  // The KEEP file makes staging_entry_protected spare this folder in later cleanups, so a parked
  // app left inside survives.
  void keep() {
    keep_ = true;
    std::ofstream(path_ / "KEEP", std::ios::binary) << kKeepMarker;
  }

 private:
  fs::path path_;
  const InstallSettings& settings_;
  std::optional<fs::path> mount_;
  bool keep_ = false;
};

// Runs one tool with the given deadline, writing its logs under the work folder's logs folder with
// log_name.
Result<ToolRun> tool(const Workdir& w, const InstallSettings& s, const fs::path& program,
                     std::vector<std::string> args, std::chrono::milliseconds deadline,
                     std::string log_name) {
  ToolCall call;
  call.program = program;
  call.args = std::move(args);
  call.deadline = deadline;
  call.poll = s.poll;
  call.log_dir = w.logs();
  call.log_name = std::move(log_name);
  return run_tool(call);
}

Status move_bundle(const fs::path& from, const fs::path& to, const Workdir& w,
                   const InstallSettings& s, const std::string& log_name) {
  // A rename is tried first; EXDEV means the two paths are on different volumes, so the bundle is
  // copied with ditto and the source removed instead.
  std::error_code ec = do_rename(s, from, to);
  if (!ec) return {};
  if (ec.value() == EXDEV) {
    QIRO_ASSIGN(auto run,
                tool(w, s, s.tools.ditto, {from.string(), to.string()}, s.copy_deadline, log_name));
    std::error_code ignored;
    if (!run.success) {
      // A failed copy may leave a partial bundle at the target, which is removed so the name is
      // free again.
      fs::remove_all(to, ignored);
      return app_error(code::kIo, kMoveCopyFailed);
    }
    // The copy already succeeded, so a failed removal of the source is not reported.
    fs::remove_all(from, ignored);
    return {};
  }
  if (ec.value() == EACCES || ec.value() == EPERM) return app_error(code::kIo, kMoveDenied);
  return io_error(ec);
}

// The listing check: a name that is absolute or climbs with ".." is refused before unpacking.
Status check_zip_listing(const std::string& listing) {
  // A listing of only white space counts as an unreadable archive, not as an empty one.
  if (trim_ascii(listing).empty()) return app_error(code::kInvalidInput, kZipUnreadable);
  std::size_t start = 0;
  // Walks one name per line, including a last line with no newline, and drops a trailing carriage
  // return so CRLF output reads the same.
  while (start < listing.size()) {
    std::size_t nl = listing.find('\n', start);
    std::string_view line(listing.data() + start,
                          (nl == std::string::npos ? listing.size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped; a name starting with "/" is refused even if safe_archive_name would
    // accept it.
    if (!line.empty() && (line.front() == '/' || !safe_archive_name(line))) {
      // safe_archive_name also refuses control characters and "\" separators.
      return app_error(code::kInvalidInput, kZipUnsafe);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return {};
}

Status unpack_zip_package(const InstallJob& job, const Workdir& w, const fs::path& into) {
  const auto& s = job.settings;
  QIRO_ASSIGN(auto list,
              tool(w, s, s.tools.zipinfo, {"-1", job.package.string()}, s.list_deadline, "list"));
  if (!list.success) return app_error(code::kInvalidInput, kZipUnreadable);
  QIRO_TRY(check_zip_listing(list.output));
  return unpack_zip(job.package, into, s.limits);
}

Status unpack_dmg_package(const InstallJob& job, Workdir& w, const fs::path& into) {
  const auto& s = job.settings;
  const fs::path mnt = w.path() / "mnt";
  std::error_code ec;
  fs::create_directories(mnt, ec);
  if (ec) return io_error(ec);
  QIRO_ASSIGN(auto attach, tool(w, s, s.tools.hdiutil,
                                {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                                 mnt.string(), job.package.string()},
                                s.attach_deadline, "attach"));
  if (!attach.success) return app_error(code::kInvalidInput, kDmgUnreadable);
  // Recorded right after a successful attach, so any failure below still has the destructor detach
  // the image.
  w.set_mount(mnt);
  // Depth 1: only bundles at the top of the image are taken, and each one is copied.
  auto bundles = find_app_bundles(mnt, 1);
  if (bundles.empty()) return app_error(code::kInvalidInput, kNotPackage);
  for (const auto& b : bundles) {
    QIRO_ASSIGN(auto copy, tool(w, s, s.tools.ditto, {b.string(), (into / b.filename()).string()},
                                s.copy_deadline, "copy"));
    if (!copy.success) return app_error(code::kIo, kDmgCopyFailed);
  }
  // Detaches as soon as the copies are made and clears the mount so the destructor does not detach
  // again.
  detach_image(mnt, s);
  w.set_mount(std::nullopt);
  return {};
}

Status unpack_app_package(const InstallJob& job, const Workdir& w, const fs::path& into) {
  const auto& s = job.settings;
  // A path ending in a separator, such as "Foo.app/", has no file name to copy under and is
  // refused.
  if (!job.package.has_filename()) return app_error(code::kInvalidInput, kNotPackage);
  QIRO_ASSIGN(auto copy, tool(w, s, s.tools.ditto,
                              {job.package.string(), (into / job.package.filename()).string()},
                              s.copy_deadline, "copy"));
  if (!copy.success) return app_error(code::kIo, kAppCopyFailed);
  return {};
}

struct Unpacked {
  fs::path app;
  std::string version;
};

Result<Unpacked> unpack(const InstallJob& job, PackageKind kind, Workdir& w) {
  const fs::path into = w.path() / "unpacked";
  switch (kind) {
    case PackageKind::Zip:
      QIRO_TRY(unpack_zip_package(job, w, into));
      break;
    case PackageKind::Dmg:
      QIRO_TRY(unpack_dmg_package(job, w, into));
      break;
    case PackageKind::App:
      QIRO_TRY(unpack_app_package(job, w, into));
      break;
  }
  // Depth 2 also finds a bundle inside one folder of an archive; the first bundle with a readable
  // Codex version wins, and the others are ignored.
  for (const auto& app : find_app_bundles(into, 2)) {
    auto version = read_codex_app_version(app);
    if (version.ok()) return Unpacked{app, std::move(version).value()};
  }
  return app_error(code::kInvalidInput, kNotPackage);
}

Status verify(const InstallJob& job, const fs::path& app) {
  // The signature check runs only when a verifier is given; the processor and minimum-system
  // checks always run.
  if (job.verifier) QIRO_TRY(job.verifier->verify(app));
  QIRO_TRY(check_processor(app, job.settings.tools));
  return check_minimum_system(app, job.settings.tools);
}

// The bundle's own name comes first, then ChatGPT.app and Codex.app without repeats. For example,
// "Codex.app" gives [Codex.app, ChatGPT.app]. An empty or non-UTF-8 name gives [ChatGPT.app,
// Codex.app].
std::vector<std::string> candidate_names(const fs::path& app) {
  std::string own = app.filename().string();
  if (own.empty() || !is_valid_utf8(own)) own = "ChatGPT.app";
  std::vector<std::string> names{own};
  for (const char* n : {"ChatGPT.app", "Codex.app"}) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.emplace_back(n);
  }
  return names;
}

bool something_at(const fs::path& p) {
  std::error_code ec;
  // symlink_status makes a dangling link count as taken.
  return fs::exists(fs::symlink_status(p, ec));
}

Result<InstalledApp> place(const InstallJob& job, Workdir& w, const Unpacked& fresh) {
  const auto& s = job.settings;
  std::error_code ec;
  fs::create_directories(job.destination, ec);
  if (ec) return io_error(ec);
  const auto names = candidate_names(fresh.app);

  std::optional<fs::path> old_path;
  std::string old_version;
  // The first candidate name holding a readable Codex is the copy to replace; other names are not
  // looked at after that.
  for (const auto& n : names) {
    auto v = read_codex_app_version(job.destination / n);
    if (v.ok()) {
      old_path = job.destination / n;
      old_version = std::move(v).value();
      break;
    }
  }
  if (!old_path) {
    // With no Codex installed, the bundle takes the first free name; if every name holds something
    // else, nothing is moved.
    for (const auto& n : names) {
      const fs::path target = job.destination / n;
      if (something_at(target)) continue;
      QIRO_TRY(move_bundle(fresh.app, target, w, s, "place"));
      return InstalledApp{target, fresh.version, std::nullopt};
    }
    return app_error(code::kIo, kNamesTaken);
  }

  // Equal versions pass, so the same version can be installed again; only an installed newer
  // version refuses.
  if (compare_versions(old_version, fresh.version) > 0) {
    return app_error_owned(code::kInvalidInput, "已经安装的 Codex（" + old_version +
                                                    "）比这个安装包（" + fresh.version +
                                                    "）新，不需要安装。");
  }
  if (job.is_running && job.is_running(*old_path)) return app_error(code::kIo, kStillRunning);
  fs::create_directories(w.path() / "old", ec);
  if (ec) return io_error(ec);
  // The old copy goes into the work folder under the first candidate name, so it is deleted with
  // the folder once the new copy is in place.
  const fs::path parked = w.path() / "old" / names.front();
  QIRO_TRY(move_bundle(*old_path, parked, w, s, "park"));
  auto placed = move_bundle(fresh.app, *old_path, w, s, "place");
  if (placed.ok()) return InstalledApp{*old_path, fresh.version, old_version};
  std::error_code ignored;
  // A failed place may leave a partial bundle, which is cleared before the old copy moves back.
  fs::remove_all(*old_path, ignored);
  if (move_bundle(parked, *old_path, w, s, "restore").ok()) return placed.error();
  // The restore failed, so the work folder is kept and the parked copy stays where the message
  // points.
  w.keep();
  return app_error_owned(code::kIo, "安装没有成功，而且原来的 Codex 没能放回去。它还在这里：" +
                                        shown_text(path_display_string(parked)) +
                                        "，请把它拖回“应用程序”。");
}

std::string done_note(const InstalledApp& r) {
  if (!r.replaced_version) return "已安装";
  // For example, replacing "1.0" with "1.2" gives "1.0 → 1.2"; the same version on both sides
  // gives the reinstall note.
  if (*r.replaced_version == r.version) return "已重新安装";
  return *r.replaced_version + " → " + r.version;
}

// The launcher process id a work folder name "<pid>-<ms>" starts with.
std::optional<long> workdir_pid(const fs::path& entry) {
  std::string name = entry.filename().string();
  auto dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  long pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  // "123-456" gives 123. "-5", "0-1" and "12a-3" give nothing, the last because parsing stops
  // before the dash.
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

InstallResult install_result(const InstalledApp& r) {
  return InstallResult{r.version, path_display_string(r.path), r.replaced_version};
}

Result<PackageEntry> check_install_source(const fs::path& package, const fs::path& destination) {
  QIRO_ASSIGN(auto entry, describe_package(package, PackageSource::Picked));
  if (entry.kind == PackageKind::App) {
    std::error_code e1;
    std::error_code e2;
    fs::path parent = package.parent_path();
    auto a = fs::canonical(parent, e1);
    auto b = fs::canonical(destination, e2);
    // Canonical paths are compared when both resolve; otherwise the literal parent and destination
    // are compared.
    const bool same = (!e1 && !e2) ? a == b : parent == destination;
    if (same) return app_error(code::kInvalidInput, kAlreadyInPlace);
  }
  return entry;
}

std::vector<fs::path> find_app_bundles(const fs::path& dir, int depth) {
  std::vector<fs::path> out;
  for (const auto& entry : list_folder(dir).entries) {
    std::error_code e;
    auto st = entry.symlink_status(e);
    // Links are not followed, and .app folders are not searched inside; only depth 2 looks one
    // level deeper into ordinary folders.
    if (e || !fs::is_directory(st)) continue;
    if (entry.path().extension() == ".app") {
      out.push_back(entry.path());
    } else if (depth == 2) {
      auto deeper = find_app_bundles(entry.path(), 1);
      out.insert(out.end(), deeper.begin(), deeper.end());
    }
  }
  return out;
}

bool staging_entry_protected(const fs::path& entry) {
  if (something_at(entry / "KEEP")) return true;
  auto pid = workdir_pid(entry);
  // Another launcher's install still works there; this launcher runs one install at a time.
  return pid && *pid != static_cast<long>(::getpid()) &&
         (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM);
}

void clean_staging(const fs::path& staging, const InstallSettings& settings) {
  for (const auto& listed : list_folder(staging).entries) {
    const fs::path& entry = listed.path();
    if (staging_entry_protected(entry)) continue;
    std::error_code e;
    // An image left mounted by an earlier run is detached before its folder is removed.
    if (fs::is_directory(fs::symlink_status(entry / "mnt", e)))
      detach_image(entry / "mnt", settings);
    fs::remove_all(entry, e);
  }
}

Result<InstalledApp> install_package(const InstallJob& job) {
  QIRO_ASSIGN(auto entry, check_install_source(job.package, job.destination));
  // Cleaning runs before this run's folder is made, so the new folder, named with this process id,
  // cannot be swept.
  clean_staging(job.staging, job.settings);
  const std::uint64_t ms = job.now_millis ? job.now_millis() : now_millis();
  // The "<pid>-<ms>" name is what workdir_pid reads when later runs decide whether this folder is
  // still in use.
  Workdir w(job.staging / (std::to_string(::getpid()) + "-" + std::to_string(ms)), job.settings);
  std::error_code ec;
  fs::create_directories(w.path() / "unpacked", ec);
  if (ec) return io_error(ec);

  emit(job, InstallStep::Unpack, StepState::Doing);
  auto fresh = unpack(job, entry.kind, w);
  if (!fresh.ok()) {
    emit(job, InstallStep::Unpack, StepState::Fail, fresh.error().message);
    return fresh.error();
  }
  emit(job, InstallStep::Unpack, StepState::Done, "版本 " + fresh->version);
  emit(job, InstallStep::Verify, StepState::Doing);
  if (auto v = verify(job, fresh->app); !v.ok()) {
    emit(job, InstallStep::Verify, StepState::Fail);
    return v.error();
  }
  emit(job, InstallStep::Verify, StepState::Done, "OpenAI 原版");
  emit(job, InstallStep::Install, StepState::Doing);
  auto placed = place(job, w, fresh.value());
  if (!placed.ok()) {
    emit(job, InstallStep::Install, StepState::Fail);
    return placed.error();
  }
  emit(job, InstallStep::Install, StepState::Done, done_note(placed.value()));
  return placed;
}

fs::path install_destination(const Paths& paths) {
  // In sandbox mode the destination is a sibling of the app home; otherwise it is /Applications
  // when writable, else the home's Applications, falling back to /Applications when no home is
  // known.
  if (paths.sandbox) return parent_or_self(paths.app_home) / "Applications.noindex";
  if (::access("/Applications", W_OK) == 0) return "/Applications";
  fs::path home = home_folder();
  if (home.empty()) return "/Applications";
  return home / "Applications";
}

fs::path install_staging_dir(const fs::path& app_home) {
  return app_home / "install-staging.noindex";
}

Result<InstalledApp> install_codex_task(const fs::path& package, const InstallTaskDeps& deps) {
  // exchange returns the earlier value, so a second concurrent call fails here before Release
  // exists and never clears the first call's flag.
  if (deps.busy && deps.busy->exchange(true)) return app_error(code::kInvalidInput, kBusy);
  struct Release {
    std::atomic<bool>* flag;
    ~Release() {
      if (flag) flag->store(false);
    }
  } release{deps.busy};

  const Paths& paths = deps.paths;
  const fs::path destination = install_destination(paths);
  if (paths.sandbox) {
    const fs::path sandbox = parent_or_self(paths.app_home);
    if (!path_is_within(sandbox, destination)) {
      return app_error(code::kSandboxGuard, "沙盒模式下不能往沙盒外面安装程序。");
    }
  } else if (paths.dev && !paths.allow_real) {
    return app_error(code::kSandboxGuard, "调试版本不允许往真实的“应用程序”里安装。");
  }
  // The staging folder and the destination, links followed, stay inside the sandbox folder.
  QIRO_TRY(guard_sandbox_write(paths, destination));
  const fs::path staging = install_staging_dir(paths.app_home);
  QIRO_TRY(guard_sandbox_write(paths, staging));
  // The package is checked before any running Codex is quit, so a bad package leaves the running
  // app alone.
  QIRO_TRY(check_install_source(package, destination));

  bool quit_one = false;
  if (!paths.sandbox) {
    for (const char* name : {"ChatGPT.app", "Codex.app"}) {
      const fs::path app = destination / name;
      // Only a copy with a readable version that is running is quit; both names are handled, and
      // each quit waits for any self-update to end.
      if (!read_codex_app_version(app).ok() || !codex_is_running(deps.control, app)) continue;
      QIRO_TRY(quit_codex(deps.control, app));
      QIRO_TRY(wait_codex_self_update(deps.control));
      quit_one = true;
    }
  }

  InstallJob job;
  job.package = package;
  job.destination = destination;
  job.staging = staging;
  job.verifier = deps.verifier;
  job.settings = deps.settings;
  job.emit = deps.emit;
  // These capture deps by reference, which holds because install_package finishes before this
  // function returns.
  job.is_running = [&](const fs::path& app) { return codex_is_running(deps.control, app); };
  job.now_millis = [&] { return deps.control.wall_millis(); };
  auto result = install_package(job);
  if (!result.ok()) {
    // If a Codex was quit for this install, it is started again; failure to start is ignored and
    // the install error is returned.
    if (quit_one && deps.find_app) {
      (void)launch_or_restart_codex(deps.find_app(), false, false, deps.control);
    }
    return result.error();
  }
  // Only packages inside the downloads folder are deleted after success; a package picked from
  // elsewhere stays.
  if (path_is_within(paths.app_home / "downloads.noindex", package)) {
    std::error_code ignored;
    fs::remove(package, ignored);
  }
  const bool default_place =
      std::any_of(deps.candidates.begin(), deps.candidates.end(),
                  [&](const fs::path& c) { return same_path(c, result->path); });
  if (deps.record_app_path) {
    // An install at one of the default candidate places clears the stored path; any other place is
    // stored as its display string.
    deps.record_app_path(default_place ? std::nullopt
                                       : std::optional(path_display_string(result->path)));
  }
  return result;
}

}  // namespace qiro
