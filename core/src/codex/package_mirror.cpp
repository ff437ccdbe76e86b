/*
 * Validates a user-entered share address for a package mirror and labels it by cloud drive.
 * parse_package_mirror trims both inputs, checks the address's scheme, length and characters, cuts
 * out the host and matches it against kMirrorRows, keeping an access code only when it is short
 * ASCII alphanumeric text.
 */
#include "codex/package_mirror.h"

#include "base/text.h"

#include <array>
#include <cctype>
#include <string>

namespace qiro {
namespace {

struct MirrorRow {
  std::string_view host;
  std::string_view label;
};

// Share hosts of the cloud drives, matched in this order.
constexpr std::array<MirrorRow, 9> kMirrorRows = {{
    {"pan.quark.cn", "夸克网盘"},
    {"pan.baidu.com", "百度网盘"},
    {"alipan.com", "阿里云盘"},
    {"aliyundrive.com", "阿里云盘"},
    {"123pan.com", "123 云盘"},
    {"123pan.cn", "123 云盘"},
    {"cloud.189.cn", "天翼云盘"},
    {"share.weiyun.com", "腾讯微云"},
    {"pan.xunlei.com", "迅雷云盘"},
}};

// Decodes one UTF-8 sequence at s[i] (valid text assumed); advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // Length comes from the lead byte's high bits; for example a lead byte 0xE3 gives three bytes
  // and keeps its low four bits.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Invalid UTF-8 falls back to ASCII trimming; such an address is refused right after by the
// is_valid_utf8 check.
std::string_view trim_text(std::string_view s) {
  return is_valid_utf8(s) ? trim_unicode(s) : trim_ascii(s);
}

}  // namespace

bool is_ascii_alnum(std::string_view s) {
  for (unsigned char c : s) {
    if (!std::isalnum(c)) return false;
  }
  return true;
}

std::optional<PackageMirror> parse_package_mirror(std::string_view url_text,
                                                  std::string_view code_text) {
  auto url = trim_text(url_text);
  // Lengths are counted in bytes, not characters.
  if (!starts_with(url, "https://") || url.size() < 8 || url.size() > 500) return std::nullopt;
  if (!is_valid_utf8(url)) return std::nullopt;
  for (std::size_t i = 0; i < url.size();) {
    char32_t c = next_code_point(url, i);
    if (is_unicode_space(c) || is_control(c)) return std::nullopt;
  }
  auto authority = url.substr(8);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  auto host = to_lower_ascii(authority.substr(0, authority.find(':')));
  // A host with no dot, such as "localhost", is refused.
  if (host.empty() || host.find('.') == std::string::npos) return std::nullopt;

  PackageMirror m;
  m.url = std::string(url);
  auto code = trim_text(code_text);
  // An unusable code is silently dropped and the mirror is still returned without it.
  if (!code.empty() && code.size() <= 16 && is_ascii_alnum(code)) m.code = std::string(code);
  m.label = "网盘";
  for (const auto& row : kMirrorRows) {
    const std::string dotted = "." + std::string(row.host);
    if (host == row.host ||
        (host.size() > dotted.size() &&
         host.compare(host.size() - dotted.size(), dotted.size(), dotted) == 0)) {
      m.label = std::string(row.label);
      break;
    }
  }
  return m;
}

}  // namespace qiro
