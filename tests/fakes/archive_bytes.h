#pragma once
// Builds small zip and tar(.gz) packages in memory with libarchive, for the tests and the
// unpacker's fuzz seeds.
//
//   make_archive({{"Codex.app/", "", ArchiveEntry::Dir}, {"Codex.app/l", "..",
//   ArchiveEntry::Link}},
//                ArchiveFormat::Zip);

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace qiro::test {

struct ArchiveEntry {
  enum Kind { File, Dir, Link };
  std::string name;
  std::string data;  // file bytes, or a link's target
  Kind kind = File;
  int mode = 0755;
};

// Zip deflates; StoredZip and Tar keep the bytes as they are, so that a mutation of the package
// reaches the entry headers.
enum class ArchiveFormat { Zip, StoredZip, Tar, TarGz };

inline std::string make_archive(const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
  std::string out;
  const std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                       &archive_write_free);
  archive* a = writer.get();
  if (format == ArchiveFormat::Zip || format == ArchiveFormat::StoredZip) {
    archive_write_set_format_zip(a);
    if (format == ArchiveFormat::StoredZip) {
      archive_write_set_format_option(a, "zip", "compression", "store");
    }
  } else {
    if (format == ArchiveFormat::TarGz) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> owned(archive_entry_new(),
                                                                              &archive_entry_free);
    archive_entry* entry = owned.get();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    // Owned by the user who unpacks it, so nothing but the unpacker drops unsafe modes.
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (e.kind == ArchiveEntry::Dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
    } else if (e.kind == ArchiveEntry::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.data.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::File) archive_write_data(a, e.data.data(), e.data.size());
  }
  archive_write_close(a);
  return out;
}

}  // namespace qiro::test
