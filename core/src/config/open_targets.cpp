/*
 * Resolves the file or folder the user asked to see, makes sure it is there, and hands its path as
 * text to the given Opener, turning any failure into an app_error with a message for the user. For
 * the backups and logs folders, the sandbox check runs before open_folder can create them.
 */
#include "config/open_targets.h"

#include "base/fs.h"
#include "config/codex_config.h"

#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

Status open_config_file(const Paths& paths, Opener& opener) {
  fs::path file = paths.codex_home / kConfigFileName;
  std::error_code ec;
  // The error_code overload does not throw, so a failed check is also reported as not_found.
  if (!fs::exists(file, ec)) {
    return app_error(code::kNotFound, "还没有配置文件，请先完成一键配置。");
  }
  if (!opener.open(file.string()).ok()) return app_error(code::kIo, "打不开配置文件。");
  return {};
}

Status open_folder(const fs::path& dir, Opener& opener) {
  QIRO_TRY(ensure_private_dir(dir));
  if (!opener.open(dir.string()).ok()) return app_error(code::kIo, "打不开这个文件夹。");
  return {};
}

// The folder is made when missing: in sandbox mode only inside the sandbox folder.
Status open_backups(const Paths& paths, Opener& opener) {
  QIRO_TRY(guard_sandbox_write(paths, paths.app_home / "backups"));
  return open_folder(paths.app_home / "backups", opener);
}

Status open_logs(const Paths& paths, Opener& opener) {
  QIRO_TRY(guard_sandbox_write(paths, paths.app_home / "logs"));
  return open_folder(paths.app_home / "logs", opener);
}

}  // namespace qiro
