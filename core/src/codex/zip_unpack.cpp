#include "codex/zip_unpack.h"

#include "base/fs.h"
#include "platform/beneath.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace qiro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnsafe =
    "这个压缩包里有不正常的文件路径，为了安全没有解开。请换一个安装包。";
constexpr std::string_view kTooBig =
    "这个压缩包解开后太大，或者文件太多，为了安全没有解开。请换一个安装包。";
constexpr std::string_view kUnzipFailed =
    "解开安装包时出错，可能是磁盘空间不够，或者安装包没有下载完整。";

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

bool has_bad_char(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '\\') return true;
  }
  return false;
}

// The parts of a "/"-separated name; empty parts and "." are dropped.
std::vector<std::string_view> parts_of(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// A link target, read from the folder of the link, that stays inside the unpack folder.
bool safe_link_target(std::string_view entry_name, std::string_view target) {
  if (target.empty() || target.front() == '/' || has_bad_char(target)) return false;
  auto base = parts_of(entry_name);
  if (base.empty()) return false;
  long depth = static_cast<long>(base.size()) - 1;  // the link's folder
  for (auto part : parts_of(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

// The entry's own folder inside the unpack folder, "/"-separated ("" at the top).
std::string folder_of(std::string_view entry_name) {
  auto parts = parts_of(entry_name);
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

// A link target read from the link's own folder, following the links already unpacked, stays
// inside the unpack folder.
bool link_stays_inside(const BeneathFolder& root, std::string_view entry_name,
                       std::string_view target) {
  std::string path = folder_of(entry_name);
  if (!path.empty()) path += '/';
  path += target;
  return root.stays_inside(path);
}

// A later entry can change what an earlier link leads through (a part that did not exist yet
// becomes a link), so once everything is in place every link is followed again where it lies.
// A link that leads outside, or cannot be followed to its end (links in a loop), is removed
// (never what it points to) and the package refused.
Status check_unpacked_links(const BeneathFolder& root, const fs::path& dir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return app_error(code::kIo, kUnzipFailed);
  std::vector<fs::path> escaping;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return app_error(code::kIo, kUnzipFailed);
    if (!it->is_symlink(ec)) continue;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (!root.stays_inside(rel)) escaping.push_back(it->path());
  }
  if (ec) return app_error(code::kIo, kUnzipFailed);
  // Removed once all are known: removing one first could make another look harmless.
  for (const auto& link : escaping) {
    std::error_code ignored;
    fs::remove(link, ignored);
  }
  if (!escaping.empty()) return app_error(code::kInvalidInput, kUnsafe);
  return {};
}

// Modes that would let the unpacked programs run as someone else, or let anyone change them.
void drop_unsafe_mode_bits(archive_entry* entry) {
  const mode_t perm = archive_entry_perm(entry);
  archive_entry_set_perm(entry, perm & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWOTH));
}

Status copy_data(archive* in, archive* out, std::uint64_t& total, const UnpackLimits& limits) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return app_error(code::kIo, kUnzipFailed);
    total += size;
    if (total > limits.max_bytes) return app_error(code::kInvalidInput, kTooBig);
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) {
      return app_error(code::kIo, kUnzipFailed);
    }
  }
}

}  // namespace

bool safe_archive_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || has_bad_char(name)) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                           : slash - start) == "..") {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

namespace {

// Writes every entry of the archive below `root`, checking each before it is written.
Status unpack_entries(archive* in, archive* out, const BeneathFolder& beneath, const fs::path& root,
                      const UnpackLimits& limits) {
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return app_error(code::kIo, kUnzipFailed);
    if (++entries > limits.max_entries) return app_error(code::kInvalidInput, kTooBig);

    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (!safe_archive_name(name) || parts_of(name).empty()) {
      return app_error(code::kInvalidInput, kUnsafe);
    }
    if (archive_entry_hardlink(entry)) return app_error(code::kInvalidInput, kUnsafe);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The text alone, then the text through the links already unpacked.
      if (!target || !safe_link_target(name, target) || !link_stays_inside(beneath, name, target)) {
        return app_error(code::kInvalidInput, kUnsafe);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return app_error(code::kInvalidInput, kUnsafe);
    }
    drop_unsafe_mode_bits(entry);
    const std::string placed = (root / name).string();
    archive_entry_set_pathname(entry, placed.c_str());
    if (archive_write_header(out, entry) < ARCHIVE_WARN) {
      const int e = archive_errno(out);
      if (e == ENOSPC || e == EDQUOT || e == EIO) return app_error(code::kIo, kUnzipFailed);
      // Otherwise the secure checks refused it (writing through a link).
      return app_error(code::kInvalidInput, kUnsafe);
    }
    if (type == AE_IFREG) {
      QIRO_TRY(copy_data(in, out, total, limits));
    }
    if (archive_write_finish_entry(out) < ARCHIVE_WARN) {
      return app_error(code::kIo, kUnzipFailed);
    }
  }
}

// The same checks for every archive kind; `formats` enables the reader for the kind.
Status unpack_archive(const fs::path& zip, const fs::path& into, const UnpackLimits& limits,
                      void (*formats)(archive*)) {
  std::error_code ec;
  // Without links in the folder's own path the secure-link check can cover the whole path.
  const fs::path root = fs::canonical(into, ec);
  if (ec) return io_error(ec);
  QIRO_ASSIGN(const BeneathFolder beneath, BeneathFolder::open(root));

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  formats(in.get());
  if (archive_read_open_filename(in.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return app_error(code::kIo, kUnzipFailed);
  }
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  Status written = unpack_entries(in.get(), out.get(), beneath, root, limits);
  // Also after a refusal: what was unpacked until then must not lead outside either. Checked
  // before the close applies the folders' own modes: until then every folder can be looked
  // into.
  Status links = check_unpacked_links(beneath, root);
  QIRO_TRY(written);
  QIRO_TRY(links);
  if (archive_write_close(out.get()) != ARCHIVE_OK) return app_error(code::kIo, kUnzipFailed);
  return {};
}

}  // namespace

Status unpack_zip(const fs::path& zip, const fs::path& into, const UnpackLimits& limits) {
  return unpack_archive(zip, into, limits, [](archive* a) { archive_read_support_format_zip(a); });
}

Status unpack_tar_gz(const fs::path& tar_gz, const fs::path& into, const UnpackLimits& limits) {
  return unpack_archive(tar_gz, into, limits, [](archive* a) {
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
  });
}

}  // namespace qiro
