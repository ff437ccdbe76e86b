#include "config/claude_settings.h"

#include "base/fs.h"
#include "base/text.h"

#include <system_error>

namespace qiro {

namespace {

AppError too_large() {
  return app_error(code::kConfigInvalid, "Claude Code 的设置文件大得不正常，没有改动它。");
}

}  // namespace

ClaudeSettingsFile parse_claude_settings_bytes(std::string bytes) {
  ClaudeSettingsFile out;
  // Claude Code reads a file with broken UTF-8 sequences as U+FFFD in their place, so the user's
  // settings still apply; read it the same way. An edit backs up the exact bytes first.
  const std::string decoded = to_valid_utf8(bytes);
  std::string_view text(decoded);
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text = trim_unicode(text);
  if (!text.empty()) {
    auto parsed = parse_json(text);
    if (parsed && parsed->is_object()) {
      out.settings = std::move(parsed->as_object());
    } else {
      out.invalid = true;
    }
  }
  out.previous = std::move(bytes);
  return out;
}

Result<ClaudeSettingsFile> read_claude_settings(const std::filesystem::path& claude_home) {
  auto path = claude_home / "settings.json";
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return ClaudeSettingsFile{};
    return io_error(ec);
  }
  if (size > kClaudeSettingsMaxBytes) return too_large();
  QIRO_ASSIGN(auto bytes, read_file_if_exists(path));
  if (!bytes) return ClaudeSettingsFile{};
  if (bytes->size() > kClaudeSettingsMaxBytes) return too_large();
  return parse_claude_settings_bytes(std::move(*bytes));
}

}  // namespace qiro
