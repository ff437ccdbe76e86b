#pragma once
// Unpacking a Codex zip into the install's own folder, never outside it: every name is checked
// (no absolute path, no "..", no control characters, no "\" separator), links may only lead
// inside the folder (followed through the links already unpacked, and all of them again once
// everything is in place), nothing is written through a link, and the unpacked size and entry
// count are capped. Unpacked modes lose their setuid, setgid and world-writable bits.

#include "base/app_error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qiro {

struct UnpackLimits {
  std::uint64_t max_bytes = 16ULL * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 250'000;
};

// invalid_input for a name or link that would leave the folder, or a package beyond the caps;
// io when the archive cannot be read or written.
Status unpack_zip(const std::filesystem::path& zip, const std::filesystem::path& into,
                  const UnpackLimits& limits = {});

// The same for a tar.gz archive (the launcher's own update).
Status unpack_tar_gz(const std::filesystem::path& tar_gz, const std::filesystem::path& into,
                     const UnpackLimits& limits = {});

// Whether one line of a zip listing is a safe relative name.
bool safe_archive_name(std::string_view name);

}  // namespace qiro
