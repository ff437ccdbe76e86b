#pragma once
// Builds small tar.gz archives in tests with libarchive.

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qiro::test {

struct TarMember {
  TarMember(std::string n, std::string c, int m = 0755, std::string link = {})
      : name(std::move(n)), content(std::move(c)), mode(m), link_to(std::move(link)) {}
  std::string name;
  std::string content;
  int mode;
  std::string link_to;  // when set, a symbolic link to this target instead of a file
};

inline std::string make_tar_gz(const std::vector<TarMember>& members) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    // Owned by the user who unpacks it, so nothing but the unpacker drops unsafe modes.
    archive_entry_set_uid(e, ::getuid());
    archive_entry_set_gid(e, ::getgid());
    if (!m.link_to.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, m.link_to.c_str());
      archive_entry_set_size(e, 0);
      archive_write_header(a, e);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
      archive_write_header(a, e);
      archive_write_data(a, m.content.data(), m.content.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace qiro::test
