// The package unpacker on its own, for both archive kinds it reads (the Codex zip and the
// launcher's own tar.gz update): links followed through the links already unpacked, links made
// to lead outside by later entries, and the modes an unpacked file may keep.

#include "codex/zip_unpack.h"
#include "fakes/archive_bytes.h"
#include "fakes/fake_mactools.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;

constexpr std::string_view kUnsafe =
    "这个压缩包里有不正常的文件路径，为了安全没有解开。请换一个安装包。";

enum class Kind { Zip, TarGz };

// A package of either kind; a ArchiveEntry with the kind Dir is a folder (a tar gets its file
// entries' folders made by the unpacker).
fs::path write_package(const fs::path& dir, Kind kind, const std::vector<ArchiveEntry>& entries) {
  if (kind == Kind::Zip) {
    const fs::path zip = dir / "package.zip";
    test::write_zip(zip, entries);
    return zip;
  }
  std::vector<ArchiveEntry> files_and_links;
  for (const auto& e : entries) {
    if (e.kind != ArchiveEntry::Dir) files_and_links.push_back(e);
  }
  const fs::path tar = dir / "package.tar.gz";
  test::write_bytes(tar, test::make_archive(files_and_links, test::ArchiveFormat::TarGz));
  return tar;
}

Status unpack(Kind kind, const fs::path& package, const fs::path& into) {
  return kind == Kind::Zip ? unpack_zip(package, into) : unpack_tar_gz(package, into);
}

// Everything below a folder, as relative names.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    out.insert(it->path().lexically_relative(dir).generic_string());
  }
  return out;
}

class UnpackTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // The unpack folder sits three levels below the test's folder; "secret" two levels above it
    // stands for whatever a package would like to reach.
    fs::create_directories(into);
    test::write_bytes(root / "home/secret/Info.plist", "not the package's");
  }
  test::TempDir root;
  fs::path into = root / "home/work/unpacked";
};

TEST_P(UnpackTest, LinksThatLeadOutsideThroughOtherLinksAreRefused) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::set<std::string> left;  // what stays in the unpack folder
  } cases[] = {
      // "up" leads to the unpack folder itself, so the second link's text climbs two levels
      // fewer than it really does.
      {"a link through a link",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/up", "..", ArchiveEntry::Link},
        {"Codex.app/Contents", "up/Codex.app/up/../../secret", ArchiveEntry::Link}},
       {"Codex.app", "Codex.app/up"}},
      // When "Contents" is unpacked, "p/q" is not there yet; it becomes a link afterwards.
      {"a part that becomes a link later",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/up", "..", ArchiveEntry::Link},
        {"Codex.app/p/", "", ArchiveEntry::Dir},
        {"Codex.app/Contents", "p/q/../../secret", ArchiveEntry::Link},
        {"Codex.app/p/q", "../up", ArchiveEntry::Link}},
       {"Codex.app", "Codex.app/up", "Codex.app/p", "Codex.app/p/q"}},
      {"links that lead to each other",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/a", "b", ArchiveEntry::Link},
        {"Codex.app/b", "a", ArchiveEntry::Link}},
       {"Codex.app"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(into);
    fs::create_directories(into);
    const fs::path package = write_package(root.path(), GetParam(), c.entries);
    auto r = unpack(GetParam(), package, into);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app_error(code::kInvalidInput, kUnsafe));
    // The leading link is gone and nothing outside changed.
    EXPECT_EQ(listing(into), c.left);
    std::set<std::string> home = {"secret", "secret/Info.plist", "work", "work/unpacked"};
    for (const auto& n : c.left) home.insert("work/unpacked/" + n);
    EXPECT_EQ(listing(root / "home"), home);
    EXPECT_EQ(test::slurp(root / "home/secret/Info.plist"), "not the package's");
  }
}

TEST_P(UnpackTest, LinksWithinThePackageStayAsTheyAre) {
  const std::vector<ArchiveEntry> entries = {
      {"Codex.app/", "", ArchiveEntry::Dir},
      {"Codex.app/Contents/Frameworks/K.framework/Versions/A/K", "kit"},
      {"Codex.app/Contents/Frameworks/K.framework/Versions/Current", "A", ArchiveEntry::Link},
      {"Codex.app/Contents/Frameworks/K.framework/K", "Versions/Current/K", ArchiveEntry::Link},
      // Through a link to a folder and back out of it, still inside.
      {"Codex.app/Contents/Resources/kit", "../Frameworks/K.framework/Versions/Current/../A/K",
       ArchiveEntry::Link},
      {"Codex.app/Contents/Resources/later", "../../../Codex.app/Contents/Later/x",
       ArchiveEntry::Link},
      {"Codex.app/Contents/Later/x", "x"},
  };
  const fs::path package = write_package(root.path(), GetParam(), entries);
  auto r = unpack(GetParam(), package, into);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::slurp(into / "Codex.app/Contents/Frameworks/K.framework/K"), "kit");
  EXPECT_EQ(test::slurp(into / "Codex.app/Contents/Resources/kit"), "kit");
  EXPECT_EQ(test::slurp(into / "Codex.app/Contents/Resources/later"), "x");
  EXPECT_EQ(fs::read_symlink(into / "Codex.app/Contents/Frameworks/K.framework/Versions/Current"),
            "A");
}

TEST_P(UnpackTest, ModesLoseSetuidSetgidAndWorldWritableBits) {
  const std::vector<ArchiveEntry> entries = {
      {"d/", "", ArchiveEntry::Dir, 06777},
      {"d/run", "#!/bin/sh\n", ArchiveEntry::File, 06777},
      {"d/plain", "x", ArchiveEntry::File, 0640},
      {"d/shared", "x", ArchiveEntry::File, 0666},
  };
  const fs::path package = write_package(root.path(), GetParam(), entries);
  auto r = unpack(GetParam(), package, into);
  ASSERT_TRUE(r.ok()) << r.error();
  auto mode = [&](const char* rel) {
    struct stat st {};
    EXPECT_EQ(::lstat((into / rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("d/run"), 0775u);
  EXPECT_EQ(mode("d/plain"), 0640u);
  EXPECT_EQ(mode("d/shared"), 0664u);
  // A tar gets its folder from the unpacker; a zip names the folder's own mode.
  if (GetParam() == Kind::Zip) {
    EXPECT_EQ(mode("d"), 0775u);
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, UnpackTest, ::testing::Values(Kind::Zip, Kind::TarGz),
                         [](const auto& info) {
                           return std::string(info.param == Kind::Zip ? "Zip" : "TarGz");
                         });

}  // namespace
}  // namespace qiro
