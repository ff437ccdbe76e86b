/*
 * Finds and describes Codex install packages. describe_package accepts a .zip or .dmg regular
 * file, recording its size, or a .app folder whose Info.plist carries the Codex bundle id;
 * list_package_dir passes a folder's entries through classify_package_entry and sorts them newest
 * first; list_codex_packages joins the given folders in order and then the downloads folder under
 * app_home.
 */
#include "codex/packages.h"

#include "base/fs.h"
#include "base/text.h"
#include "platform/info_plist.h"

#include <sys/stat.h>

#include <algorithm>

namespace qiro {
namespace {

constexpr std::string_view kNotCodexApp =
    "选的不是官方 Codex 桌面版，请选择“应用程序”里的 ChatGPT。";
constexpr std::string_view kNotPackage =
    "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 "
    "ChatGPT 程序。";
constexpr std::string_view kPackageGone = "找不到这个安装包，它可能被移走了。";

// The extension without its dot, only when it is valid UTF-8.
std::optional<std::string> extension_text(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.empty() || !is_valid_utf8(ext)) return std::nullopt;
  // Drops the leading dot, so "Codex.ZIP" gives "ZIP", lowered later by the caller.
  return ext.substr(1);
}

// The modification time of the directory entry itself; the start of 1970 when unreadable.
std::int64_t entry_mtime_nanos(const fs::path& p) {
  struct stat st {};
  // lstat reads a symlink's own time, not its target's; a failure makes the entry sort as oldest.
  if (::lstat(p.c_str(), &st) != 0) return 0;
#ifdef __APPLE__
  return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1'000'000'000 +
         st.st_mtimespec.tv_nsec;
#else
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
}

std::optional<PackageEntry> classify_package_entry(const fs::path& path, PackageSource source,
                                                   bool name_filter) {
  std::string file_name = path.filename().string();
  if (!is_valid_utf8(file_name)) return std::nullopt;
  std::string lower = to_lower_ascii(file_name);
  // Hidden names and names longer than three characters starting with "qiro" are skipped, and with
  // name_filter on so are names holding neither "chatgpt" nor "codex" in any case.
  if (starts_with(lower, ".")) return std::nullopt;
  if (lower.size() > 3 && starts_with(lower, "qiro")) return std::nullopt;
  if (name_filter && lower.find("chatgpt") == std::string::npos &&
      lower.find("codex") == std::string::npos) {
    return std::nullopt;
  }
  auto entry = describe_package(path, source);
  // Any describe failure just leaves the entry out of the list.
  if (!entry.ok()) return std::nullopt;
  return std::move(entry).value();
}

}  // namespace

Result<std::string> read_codex_app_version(const fs::path& app) {
  if (app.extension() != ".app") return app_error(code::kInvalidInput, kNotCodexApp);
  auto info = read_plist_strings(app / "Contents" / "Info.plist");
  if (!info.ok()) return app_error(code::kInvalidInput, kNotCodexApp);
  auto id = info->find("CFBundleIdentifier");
  if (id == info->end() || id->second != kCodexBundleId) {
    return app_error(code::kInvalidInput, kNotCodexApp);
  }
  auto version = info->find("CFBundleShortVersionString");
  // A missing version key yields an empty version, not an error; the bundle id alone decides
  // whether it is a Codex app.
  return version == info->end() ? std::string() : shown_text(version->second);
}

Result<PackageEntry> describe_package(const fs::path& path, PackageSource source) {
  std::error_code ec;
  // fs::status follows symlinks, so a link to a package is judged by its target.
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return app_error(code::kNotFound, kPackageGone);
  auto ext = extension_text(path);
  if (!ext) return app_error(code::kInvalidInput, kNotPackage);
  std::string lower = to_lower_ascii(*ext);
  PackageEntry e;
  // The extension is matched case-insensitively; a .zip that is a folder or a .app that is a file
  // falls through to the not-a-package error.
  if ((lower == "zip" || lower == "dmg") && fs::is_regular_file(st)) {
    e.kind = lower == "zip" ? PackageKind::Zip : PackageKind::Dmg;
    auto size = fs::file_size(path, ec);
    // A size read failure reports the package as gone, as when it is removed between the two
    // calls.
    if (ec) return app_error(code::kNotFound, kPackageGone);
    e.size_bytes = size;
  } else if (lower == "app" && fs::is_directory(st) && read_codex_app_version(path).ok()) {
    e.kind = PackageKind::App;
  } else {
    return app_error(code::kInvalidInput, kNotPackage);
  }
  e.path = path_display_string(path);
  e.name = path.has_filename() ? to_valid_utf8(path.filename().string()) : std::string();
  e.source = source;
  return e;
}

std::vector<PackageEntry> list_package_dir(const fs::path& dir, PackageSource source,
                                           bool name_filter) {
  std::vector<std::pair<std::int64_t, PackageEntry>> found;
  for (const auto& listed : list_folder(dir).entries) {
    const fs::path& path = listed.path();
    auto entry = classify_package_entry(path, source, name_filter);
    if (entry) found.emplace_back(entry_mtime_nanos(path), std::move(*entry));
  }
  // Newest first; the stable sort keeps listing order for equal times.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<PackageEntry> out;
  out.reserve(found.size());
  for (auto& [_, e] : found) out.push_back(std::move(e));
  return out;
}

std::vector<PackageEntry> list_codex_packages(const std::vector<PackageDir>& dirs,
                                              const fs::path& app_home) {
  std::vector<PackageEntry> out;
  for (const auto& d : dirs) {
    // Only nearby folders get the name filter; bundled folders list every package they hold.
    auto part = list_package_dir(d.path, d.nearby ? PackageSource::Nearby : PackageSource::Bundled,
                                 d.nearby);
    out.insert(out.end(), part.begin(), part.end());
  }
  auto downloaded =
      list_package_dir(app_home / "downloads.noindex", PackageSource::Downloaded, false);
  out.insert(out.end(), downloaded.begin(), downloaded.end());
  return out;
}

}  // namespace qiro
