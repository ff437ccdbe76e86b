/*
 * Checks a Codex app bundle before it is placed. CodesignVerifier runs codesign against a fixed
 * code requirement; check_processor reads the first 4096 bytes of the main executable named in
 * Info.plist and, only when x86_64 code is absent, asks sysctl whether this Mac is arm64;
 * check_minimum_system compares sw_vers output with LSMinimumSystemVersion. The two later checks
 * pass whenever information is missing, so only a clear mismatch blocks an install.
 */
#include "codex/package_verify.h"

#include "base/text.h"
#include "codex/version_order.h"
#include "platform/info_plist.h"
#include "platform/process.h"
#include "platform/tool_run.h"

#include <fstream>
#include <optional>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// A plist read failure and a missing key both read as absent, which each caller treats as nothing
// to check.
std::optional<std::string> plist_string(const fs::path& app, const std::string& key) {
  auto info = read_plist_strings(app / "Contents" / "Info.plist");
  if (!info.ok()) return std::nullopt;
  auto it = info->find(key);
  if (it == info->end()) return std::nullopt;
  return it->second;
}

// Big-endian read of four bytes; callers check the bounds first, as le32's callers do too.
std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return u(at) << 24 | u(at + 1) << 16 | u(at + 2) << 8 | u(at + 3);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]));
  };
  return u(at) | u(at + 1) << 8 | u(at + 2) << 16 | u(at + 3) << 24;
}

// Only these two CPU types are named; any other adds nothing to the list.
void add_cpu(std::uint32_t cpu, std::vector<std::string>& out) {
  if (cpu == 0x01000007) out.push_back("x86_64");
  if (cpu == 0x0100000C) out.push_back("arm64");
}

// Standard output of a tool run to completion; nothing when it cannot be started.
std::optional<std::string> tool_output(const fs::path& program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.capture_stdout = true;
  spec.output_cap = 64 * 1024;
  auto r = run_process(spec);
  if (!r.ok()) return std::nullopt;
  // Trimmed of ASCII white space so an answer like "1\n" compares as "1".
  return std::string(trim_ascii(r->output));
}

}  // namespace

std::string codex_code_requirement() {
  return "anchor apple generic and identifier \"com.openai.codex\" and certificate "
         "1[field.1.2.840.113635.100.6.2.6] exists and certificate "
         "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "
         "\"2DC432GLL2\"";
}

Status CodesignVerifier::verify(const fs::path& app) const {
  auto status = run_tool_quietly(tools_.codesign, {"--verify", "--deep", "--strict",
                                                   "-R=" + codex_code_requirement(), app.string()});
  // No status means codesign could not run, reported as an I/O error, apart from a nonzero status,
  // which means the app failed verification.
  if (!status) {
    return app_error(code::kIo,
                     "这台电脑上的签名检查工具用不了，无法确认安装包的真假，所以没有安装。");
  }
  if (*status != 0) {
    return app_error(code::kInvalidInput,
                     "安装包没有通过验证：它不是 OpenAI 签名的原版，或者文件被改过、没有下载完整。"
                     "没有安装，请换一个安装包。");
  }
  return {};
}

std::vector<std::string> macho_architectures(std::string_view b) {
  std::vector<std::string> out;
  if (b.size() < 4) return out;
  const auto magic = be32(b, 0);
  // Fat headers: 0xCAFEBABE uses 20-byte entries and 0xCAFEBABF 32-byte ones, each starting with
  // its CPU type after the 8-byte header.
  if (magic == 0xCAFEBABE || magic == 0xCAFEBABF) {
    const std::size_t entry = magic == 0xCAFEBABE ? 20 : 32;
    std::uint32_t count = b.size() >= 8 ? be32(b, 4) : 0;
    // At most 8 entries are read, and entries beyond the buffer are skipped, so a truncated
    // 4096-byte head yields only what fits.
    if (count > 8) count = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + i * entry;
      if (at + 4 > b.size()) continue;
      add_cpu(be32(b, at), out);
    }
  } else if (magic == 0xCFFAEDFE && b.size() >= 8) {
    add_cpu(le32(b, 4), out);
  }
  return out;
}

Status check_processor(const fs::path& app, const ToolPaths& tools) {
  auto exe = plist_string(app, "CFBundleExecutable");
  // Each missing piece, whether executable name, file or recognisable header, lets the check pass
  // rather than block the install.
  if (!exe) return {};
  std::ifstream in(app / "Contents" / "MacOS" / *exe, std::ios::binary);
  if (!in) return {};
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  auto arch = macho_architectures(head);
  if (arch.empty()) return {};
  for (const auto& a : arch) {
    if (a == "x86_64") return {};
  }
  auto answer = tool_output(tools.sysctl, {"-n", "hw.optional.arm64"});
  // Passes when sysctl cannot run or answers "1"; any other answer, empty output included, means
  // an arm64-only app on a Mac that is not arm64.
  if (!answer || *answer == "1") return {};
  return app_error(code::kUnsupported,
                   "这个安装包是给苹果芯片的 Mac 用的，这台 Mac 是 Intel 芯片，装了也打不开。"
                   "请换 Intel 版的安装包。");
}

Status check_minimum_system(const fs::path& app, const ToolPaths& tools) {
  auto minimum = plist_string(app, "LSMinimumSystemVersion");
  if (!minimum) return {};
  auto system = tool_output(tools.sw_vers, {"-productVersion"});
  // Both are only ordered and named: taken as they read, without formatting characters.
  const std::string running = system ? shown_text(*system) : std::string();
  if (running.empty()) return {};
  const std::string needed = shown_text(*minimum);
  // An equal or newer running version passes; an unreadable one was already let through above.
  if (compare_versions(running, needed) >= 0) return {};
  return app_error_owned(code::kUnsupported, "这个版本的 Codex 需要 macOS " + needed +
                                                 " 或更新，这台电脑是 macOS " + running +
                                                 "。请先升级系统。");
}

}  // namespace qiro
