/*
 * Checks how installer packages for the Codex desktop app are recognised and listed.
 * read_codex_app_version reads an app bundle's Info.plist, in XML or binary form, and refuses
 * bundles with the wrong identifier or a broken or missing plist. describe_package classifies a
 * picked path as zip, dmg or app, with its size, or refuses it. list_package_dir filters and
 * orders one folder newest first, and list_codex_packages joins several folders with the downloads
 * folder into one list. FakeCodexApp builds the bundles on disk.
 */
#include "codex/packages.h"

#include "fakes/fake_codex.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::FakeCodexApp;

// The one message every refused app bundle carries.
constexpr std::string_view kNotCodex = "选的不是官方 Codex 桌面版，请选择“应用程序”里的 ChatGPT。";
// The one message describe_package gives for any existing path that is not a usable package.
constexpr std::string_view kNotPackage =
    "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 "
    "ChatGPT 程序。";

void set_mtime(const fs::path& p, int seconds_ago) {
  // Backdates a file so newest-first ordering does not depend on how fast the test writes.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// A binary Info.plist, as shipped apps often have.
void write_binary_plist(const fs::path& app, const char* id, const char* version) {
  // Builds the dictionary with libplist and writes its binary form; plist_to_bin allocates the
  // buffer, so it is released with free and the dictionary with plist_free.
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(id));
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version));
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(dict, &bin, &len);
  test::write_bytes(app / "Contents/Info.plist", std::string(bin, len));
  free(bin);
  plist_free(dict);
}

TEST(ReadCodexAppVersion, Table) {
  test::TempDir dir;
  FakeCodexApp good(dir / "ChatGPT.app", "26.415.1");
  FakeCodexApp no_version(dir / "Plain.app", std::nullopt);
  // The same layout but a different bundle identifier, which must be refused.
  FakeCodexApp other(dir / "Other.app", "1.0", "com.example.other");
  // The bundle extension in capitals is refused for apps, unlike the package file extensions in
  // DescribePackage.
  FakeCodexApp upper(dir / "Codex.APP", "1.0");
  // The version is only named and ordered, never used as a name: read without its bidirectional
  // formatting characters.
  FakeCodexApp turned(dir / "Turned.app", "26.\u202E415\u2066.1\u200E");
  // A binary plist with the expected identifier, read like the XML ones.
  write_binary_plist(dir / "Binary.app", "com.openai.codex", "2.0.1");
  // Truncated XML, which cannot be parsed.
  test::write_bytes(dir / "Broken.app/Contents/Info.plist", "<plist><dict><key>x</key>");
  // Valid plist whose root is an array rather than a dictionary.
  test::write_bytes(dir / "Array.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  // A bundle folder with no Info.plist at all.
  fs::create_directories(dir / "Empty.app");
  struct Case {
    const char* app;
    // A bundle with the right identifier but no version reads as an empty string, not a refusal.
    std::optional<std::string> version;  // none: refused
  } cases[] = {
      {"ChatGPT.app", "26.415.1"}, {"Plain.app", ""},           {"Binary.app", "2.0.1"},
      {"Other.app", std::nullopt}, {"Codex.APP", std::nullopt}, {"Broken.app", std::nullopt},
      {"Array.app", std::nullopt}, {"Empty.app", std::nullopt}, {"Missing.app", std::nullopt},
      {"Turned.app", "26.415.1"},
  };
  for (const auto& c : cases) {
    auto r = read_codex_app_version(dir / c.app);
    if (c.version) {
      ASSERT_TRUE(r.ok()) << c.app << ": " << r.error().message;
      EXPECT_EQ(*r, *c.version) << c.app;
    } else {
      ASSERT_FALSE(r.ok()) << c.app;
      // Every refusal, missing path included, gives the same invalid_input error.
      EXPECT_EQ(r.error(), app_error("invalid_input", kNotCodex)) << c.app;
    }
  }
}

TEST(DescribePackage, Table) {
  test::TempDir dir;
  test::write_bytes(dir / "codex.zip", "12345");
  // Package file extensions match without regard to case: "Codex.ZIP" is a zip.
  test::write_bytes(dir / "Codex.ZIP", "12");
  test::write_bytes(dir / "codex.dmg", "123");
  // A folder with a .zip name and a plain file with a .app name are both refused; the kind must
  // match the entry type.
  fs::create_directories(dir / "x.zip");
  test::write_bytes(dir / "ChatGPT.app", "not a folder");
  test::write_bytes(dir / "codex.pkg", "1");
  // A file's name and path keep their bytes: the path goes back to the installer, and the pages
  // drop the bidirectional formatting characters where they show them.
  test::write_bytes(dir / "ChatGPT\u202Egmd.zip", "1234");
  FakeCodexApp app(dir / "Codex.app", "1.0");
  FakeCodexApp other(dir / "Other.app", "1.0", "com.example.other");
  struct Case {
    const char* name;
    std::optional<PackageKind> kind;
    // The file's byte count; an app bundle reports 0.
    std::uint64_t size;
    std::string_view error_code;
  } cases[] = {
      {"codex.zip", PackageKind::Zip, 5, ""},
      {"Codex.ZIP", PackageKind::Zip, 2, ""},
      {"codex.dmg", PackageKind::Dmg, 3, ""},
      {"ChatGPT\u202Egmd.zip", PackageKind::Zip, 4, ""},
      {"Codex.app", PackageKind::App, 0, ""},
      {"x.zip", std::nullopt, 0, "invalid_input"},
      {"ChatGPT.app", std::nullopt, 0, "invalid_input"},
      {"codex.pkg", std::nullopt, 0, "invalid_input"},
      {"Other.app", std::nullopt, 0, "invalid_input"},
      {"gone.zip", std::nullopt, 0, "not_found"},
  };
  for (const auto& c : cases) {
    auto r = describe_package(dir / c.name, PackageSource::Picked);
    if (c.kind) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->kind, *c.kind) << c.name;
      EXPECT_EQ(r->size_bytes, c.size) << c.name;
      EXPECT_EQ(r->name, c.name);
      // Name and path come back verbatim, including the U+202E character.
      EXPECT_EQ(r->path, (dir / c.name).string());
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().code, c.error_code) << c.name;
      if (c.error_code == "invalid_input") {
        EXPECT_EQ(r.error().message, kNotPackage) << c.name;
      }
    }
  }
}

TEST(ListPackageDir, FilterHiddenOwnFilesAndNewestFirst) {
  test::TempDir dir;
  test::write_bytes(dir / "ChatGPT-26.1.zip", "a");
  test::write_bytes(dir / "codex.dmg", "b");
  test::write_bytes(dir / "Installer.zip", "c");
  // Hidden files, files starting with "QIRO-" and ".part" downloads are left out whether or not
  // filtering is on.
  test::write_bytes(dir / ".codex.zip", "d");
  test::write_bytes(dir / "QIRO-codex.zip", "e");
  test::write_bytes(dir / "codex.zip.part", "f");
  set_mtime(dir / "ChatGPT-26.1.zip", 100);
  set_mtime(dir / "codex.dmg", 10);

  auto names = [](const std::vector<PackageEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  };
  // With filtering on, "Installer.zip" is left out too; codex.dmg, 10 s old, comes before
  // ChatGPT-26.1.zip, 100 s old.
  auto filtered = list_package_dir(dir.path(), PackageSource::Nearby, true);
  EXPECT_EQ(names(filtered), (std::vector<std::string>{"codex.dmg", "ChatGPT-26.1.zip"}));
  for (const auto& e : filtered) EXPECT_EQ(e.source, PackageSource::Nearby);

  // Made the oldest file, so in the unfiltered list it comes last.
  set_mtime(dir / "Installer.zip", 1000);
  auto all = list_package_dir(dir.path(), PackageSource::Bundled, false);
  EXPECT_EQ(names(all),
            (std::vector<std::string>{"codex.dmg", "ChatGPT-26.1.zip", "Installer.zip"}));
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(list_package_dir(dir / "missing", PackageSource::Bundled, false).empty());
}

TEST(ListCodexPackages, FoldersInOrderThenDownloads) {
  test::TempDir dir;
  test::write_bytes(dir / "res/Installer.zip", "1");
  test::write_bytes(dir / "near/Installer.zip", "1");
  test::write_bytes(dir / "near/ChatGPT.dmg", "1");
  FakeCodexApp near_app(dir / "near/ChatGPT.app", "1.0");
  test::write_bytes(dir / "home/downloads.noindex/codex-1.zip", "1");
  test::write_bytes(dir / "home/downloads.noindex/codex-2.zip.part", "1");
  set_mtime(dir / "near/ChatGPT.dmg", 50);

  // Each folder comes with its filter flag. "res" is unfiltered, so its Installer.zip is kept;
  // "near" is filtered, so its Installer.zip is dropped.
  auto list = list_codex_packages({{dir / "res", false}, {dir / "near", true}}, dir / "home");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Installer.zip");
  EXPECT_EQ(list[0].source, PackageSource::Bundled);
  // Within "near" the fresh app comes before the dmg backdated by 50 s; folders keep their given
  // order and downloads come last.
  EXPECT_EQ(list[1].name, "ChatGPT.app");
  EXPECT_EQ(list[1].kind, PackageKind::App);
  EXPECT_EQ(list[1].source, PackageSource::Nearby);
  EXPECT_EQ(list[2].name, "ChatGPT.dmg");
  // Only the finished download is listed; the ".part" file beside it is skipped.
  EXPECT_EQ(list[3].name, "codex-1.zip");
  EXPECT_EQ(list[3].source, PackageSource::Downloaded);
  // The record's JSON keys and the lower-case kind and source names.
  EXPECT_EQ(to_json(record_json(list[3])),
            R"({"path":")" + (dir / "home/downloads.noindex/codex-1.zip").string() +
                R"(","name":"codex-1.zip","sizeBytes":1,"kind":"zip","source":"downloaded"})");
}

}  // namespace
}  // namespace qiro
