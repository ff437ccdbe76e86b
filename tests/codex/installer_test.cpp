/*
 * Exercises install_package, the package checks, install_codex_task and run_tool inside a
 * temporary root, with macOS tools whose output, failure or hang each test sets. InstallerTest
 * builds sealed app bundles, zips them, and runs install jobs whose emit callback stores every
 * progress event as JSON text. Tests then compare the exact event sequence as well as the returned
 * result or error. Rename hooks, now_millis and is_running are swapped into jobs to force failures
 * while placing, restoring or moving across volumes. InstallTaskTest adds sandbox paths, a shared
 * busy flag and a recorder for the chosen app path.
 */
#include "codex/installer.h"

#include "fakes/fake_mactools.h"
#include "platform/tool_run.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::FakeMacTools;

// Expected messages are compared verbatim with the installer's errors and event notes, so any
// wording change there must be mirrored here.
constexpr std::string_view kNotPackage =
    "这不是 Codex 的安装包。请选择 Codex 桌面版的安装包（.zip 或 .dmg），或者已经解开的 "
    "ChatGPT 程序。";
// Expected for any entry name or link that could reach outside the unpack folder, whether it is
// caught in the listing or during unpacking.
constexpr std::string_view kUnsafe =
    "这个压缩包里有不正常的文件路径，为了安全没有解开。请换一个安装包。";
// Shared by every signature failure case below; in those cases the verify step's fail event
// carries no note.
constexpr std::string_view kBadSignature =
    "安装包没有通过验证：它不是 OpenAI 签名的原版，或者文件被改过、没有下载完整。没有安装，"
    "请换一个安装包。";

// An app bundle with an Info.plist of the given string members and an executable.
void make_app(const fs::path& app, std::map<std::string, std::string> info,
              const std::string& exe_bytes = "#!/bin/sh\nexit 0\n") {
  // emplace leaves a caller-supplied CFBundleExecutable in place, and info is taken by value so
  // the caller's map is untouched; std::map keeps keys sorted, so the same input always gives the
  // same plist text.
  info.emplace("CFBundleExecutable", "Codex");
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [k, v] : info) plist += "<key>" + k + "</key><string>" + v + "</string>\n";
  plist += "</dict>\n</plist>\n";
  test::write_bytes(app / "Contents/Info.plist", plist);
  test::write_bytes(app / "Contents/MacOS/Codex", exe_bytes);
  // The payload embeds the bundle path, so apps built at different paths differ in content, which
  // lets tests tell an old app from a new one.
  test::write_bytes(app / "Contents/Resources/app.asar", "payload of " + app.string());
  fs::create_directories(app / "Contents/Frameworks/Kit.framework/Versions/A");
  test::write_bytes(app / "Contents/Frameworks/Kit.framework/Versions/A/Kit", "kit");
  // Removing first lets make_app run again on an existing bundle, since create_symlink fails when
  // the link already exists; the relative target A keeps the link inside the bundle.
  fs::remove(app / "Contents/Frameworks/Kit.framework/Versions/Current");
  fs::create_symlink("A", app / "Contents/Frameworks/Kit.framework/Versions/Current");
}

// Passing seal as false lets a test add files first and call test::seal_app itself, so the added
// files are covered by the seal.
void make_codex(const fs::path& app, const std::string& version, bool seal = true) {
  make_app(app,
           {{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleShortVersionString", version}});
  if (seal) test::seal_app(app);
}

class InstallerTest : public ::testing::Test {
 protected:
  test::TempDir root;
  // Tools live under the same temporary root, so each test starts from a clean tool state.
  FakeMacTools tools{root / "tools"};
  std::vector<std::string> events;
  InstallSettings settings;
  // Each job holds only a raw pointer to this verifier, so it must outlive every install_package
  // call; the fixture's lifetime ensures that.
  std::unique_ptr<CodesignVerifier> verifier;

  void SetUp() override {
    // apply points the tool paths at the test's tools; the short detach wait and poll interval
    // keep disk image handling from slowing the tests.
    settings.tools = tools.apply(ToolPaths{});
    settings.detach_wait = 10ms;
    settings.poll = 10ms;
    verifier = std::make_unique<CodesignVerifier>(settings.tools);
  }
  fs::path dest() const { return root / "Applications"; }
  fs::path staging() const { return root / "home/install-staging.noindex"; }
  // A rename that moves nothing into the Applications folder any more (placing and restoring).
  auto no_moves_into_applications() const {
    return [this](const fs::path& from, const fs::path& to) {
      // Any rename whose target sits directly in dest fails with permission_denied, so both
      // placing the new app and putting the old one back fail; other renames, such as parking the
      // old app, really run.
      if (to.parent_path() == dest()) return std::make_error_code(std::errc::permission_denied);
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
  }

  // Settings are copied into the job at call time, so a test may change j.settings afterwards
  // without touching the fixture or other jobs.
  InstallJob job(const fs::path& package) {
    InstallJob j;
    j.package = package;
    j.destination = dest();
    j.staging = staging();
    j.verifier = verifier.get();
    j.settings = settings;
    // Events are stored as JSON strings so expectations can be built with ev and compared as plain
    // text.
    j.emit = [this](InstallStep step, StepState state, const std::optional<std::string>& note) {
      events.push_back(to_json(record_json(InstallProgress{step, state, note})));
    };
    return j;
  }
  // A zip holding a sealed Codex app of this version under `name`.
  fs::path codex_zip(const std::string& version, const std::string& name = "Codex.app") {
    // Paths include both version and name, so separate calls never share a source or zip;
    // remove_all clears any earlier build at the same path.
    const fs::path src = root / ("src-" + version + "-" + name) / name;
    fs::remove_all(src);
    make_codex(src, version);
    const fs::path zip = root / ("Codex-" + version + "-" + name + ".zip");
    test::zip_tree(src, zip);
    return zip;
  }
  // A staging folder that was never created counts as empty.
  bool staging_empty() const { return !fs::exists(staging()) || fs::is_empty(staging()); }
};

std::string ev(const char* step, const char* state, const char* note = nullptr) {
  json::object o;
  o["step"] = step;
  o["state"] = state;
  // A missing note becomes JSON null, which must match what record_json writes for an event
  // without a note.
  o["note"] = note ? json::value(note) : json::value(nullptr);
  return to_json(o);
}

TEST_F(InstallerTest, ZipInstallsWithTheExactEventOrderAndLeavesNoWorkFolder) {
  auto r = install_package(job(codex_zip("26.1")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path, dest() / "Codex.app");
  // No app was installed before, so replacedVersion is null.
  EXPECT_EQ(to_json(record_json(install_result(r.value()))), R"({"version":"26.1","path":")" +
                                                                 (dest() / "Codex.app").string() +
                                                                 R"(","replacedVersion":null})");
  EXPECT_EQ(events,
            (std::vector<std::string>{ev("unpack", "doing"), ev("unpack", "done", "版本 26.1"),
                                      ev("verify", "doing"), ev("verify", "done", "OpenAI 原版"),
                                      ev("install", "doing"), ev("install", "done", "已安装")}));
  // The placed app is byte for byte the sealed one, links included.
  EXPECT_EQ(
      fs::read_symlink(dest() / "Codex.app/Contents/Frameworks/Kit.framework/Versions/Current"),
      "A");
  // Verifying the placed copy checks that the seal survived both unpacking and the move.
  EXPECT_TRUE(verifier->verify(dest() / "Codex.app").ok());
  EXPECT_TRUE(staging_empty());
  // The archive listing is the first tool run, before anything is unpacked.
  EXPECT_EQ(tools.calls().front(), "zipinfo -1 " + (root / "Codex-26.1-Codex.app.zip").string());
}

TEST_F(InstallerTest, TheListingIsTheFirstGate) {
  struct Case {
    std::string listing;
    std::string_view message;
  } cases[] = {
      {"Codex.app/\n../x\n", kUnsafe},
      {"Codex.app/\na/../b\n", kUnsafe},
      {"/abs\n", kUnsafe},
      {"Codex.app/a\\b\n", kUnsafe},
      {"Codex.app/a\x01\n", kUnsafe},
      {"", "这个压缩包打不开，可能没有下载完整。请重新下载再试。"},
      {" \n\t\n", "这个压缩包打不开，可能没有下载完整。请重新下载再试。"},
  };
  const fs::path zip = codex_zip("26.1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    events.clear();
    // The listing replaces that of a valid zip, so only the listing decides. The cases are a
    // climbing part, an inner .. part, an absolute name, a backslash, a control character, then an
    // empty and a whitespace-only listing.
    tools.set_output("zipinfo", c.listing);
    auto r = install_package(job(zip));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app_error(code::kInvalidInput, c.message));
    // The refusal comes before any unpack done event, and the fail note repeats the error message.
    EXPECT_EQ(events,
              (std::vector<std::string>{ev("unpack", "doing"),
                                        ev("unpack", "fail", std::string(c.message).c_str())}));
    EXPECT_FALSE(fs::exists(dest() / "Codex.app"));
  }
  tools.set_fail("zipinfo");
  // Removing zipinfo.out drops the output set above, so the failing tool yields no listing at all;
  // this is reported like an empty listing.
  fs::remove(tools.dir() / "zipinfo.out");
  auto failed = install_package(job(zip));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "这个压缩包打不开，可能没有下载完整。请重新下载再试。");
}

TEST_F(InstallerTest, NamesThatMerelyHoldTwoDotsAreAccepted) {
  const fs::path src = root / "src/Codex.app";
  make_codex(src, "26.1", false);
  // The names ..x and x.. contain two dots but are not a .. path part, so the checks must accept
  // them. They are added before sealing so that verification still passes.
  test::write_bytes(src / "Contents/Resources/..x", "a");
  test::write_bytes(src / "Contents/Resources/x..", "b");
  test::seal_app(src);
  test::zip_tree(src, root / "dots.zip");
  auto r = install_package(job(root / "dots.zip"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::slurp(dest() / "Codex.app/Contents/Resources/..x"), "a");
}

TEST_F(InstallerTest, UnpackingNeverWritesOutsideItsFolder) {
  // The listing is made to look harmless so the second fence, the unpacking itself, decides.
  tools.set_output("zipinfo", "Codex.app/\n");
  const std::string plist =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
      "<string>com.openai.codex</string></dict></plist>";
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    // Going by the case names, the first limit counts bytes and the second counts entries: three
    // entries exceed 2, and 100 bytes of content exceed 50.
    UnpackLimits limits;
  } cases[] = {
      {"climbing name", {{"../escaped", "x"}}, {}},
      {"absolute name", {{"/tmp/qiro-escaped", "x"}}, {}},
      {"backslash separator", {{"Codex.app\\..\\..\\x", "x"}}, {}},
      {"control character", {{"Codex.app/a\nb", "x"}}, {}},
      {"absolute link target",
       {{"Codex.app/", "", ArchiveEntry::Dir}, {"Codex.app/l", "/etc", ArchiveEntry::Link}},
       {}},
      {"climbing link target",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/l", "../../outside", ArchiveEntry::Link}},
       {}},
      {"writing through a link",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/Contents/", "", ArchiveEntry::Dir},
        {"Codex.app/Contents/l", "..", ArchiveEntry::Link},
        {"Codex.app/Contents/l/Info.plist", plist}},
       {}},
      {"too many entries",
       {{"Codex.app/", "", ArchiveEntry::Dir}, {"Codex.app/a", "1"}, {"Codex.app/b", "2"}},
       {1'000'000, 2}},
      {"too many bytes",
       {{"Codex.app/", "", ArchiveEntry::Dir}, {"Codex.app/a", std::string(100, 'x')}},
       {50, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same zip path is rewritten for each case.
    const fs::path zip = root / "evil.zip";
    test::write_zip(zip, c.entries);
    auto j = job(zip);
    // Only the limits differ between cases; an empty {} keeps the defaults.
    j.settings.limits = c.limits;
    auto r = install_package(j);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, code::kInvalidInput);
    // These are the places the crafted names and link targets could reach if they were followed;
    // none may exist afterwards.
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_FALSE(fs::exists(root / "home/escaped"));
    EXPECT_FALSE(fs::exists(root / "home/outside"));
    EXPECT_FALSE(fs::exists("/tmp/qiro-escaped"));
    // A refused unpack must also remove its partial work folder.
    EXPECT_TRUE(staging_empty());
  }
}

TEST_F(InstallerTest, LinksLeadingOutsideThroughOtherLinksAreRefusedBeforeAnythingIsRead) {
  tools.set_output("zipinfo", "Codex.app/\n");
  // A Codex app outside the install's folder, three levels above the unpack folder, where the
  // links below lead: read, it would pass for the package's own app.
  const fs::path bait = root / "home/bait";
  // bait is built without a seal and with version 99.0, a version no test package has, so reading
  // it in place of the package's app would show.
  make_app(bait,
           {{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleShortVersionString", "99.0"}});
  // Saved so the test can prove that nothing was written into bait through the links.
  const std::string bait_plist = test::slurp(bait / "Contents/Info.plist");
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
  } cases[] = {
      // "up" is the unpack folder itself: the second link's text climbs two levels fewer than
      // it really does.
      {"a link through a link",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/up", "..", ArchiveEntry::Link},
        {"Codex.app/Contents", "up/Codex.app/up/../../../bait/Contents", ArchiveEntry::Link}}},
      // "p/q" does not exist yet when "Contents" is unpacked; it becomes a link afterwards.
      {"a part that becomes a link later",
       {{"Codex.app/", "", ArchiveEntry::Dir},
        {"Codex.app/up", "..", ArchiveEntry::Link},
        {"Codex.app/p/", "", ArchiveEntry::Dir},
        {"Codex.app/Contents", "p/q/../../../bait/Contents", ArchiveEntry::Link},
        {"Codex.app/p/q", "../up", ArchiveEntry::Link}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    test::write_zip(root / "chain.zip", c.entries);
    auto r = install_package(job(root / "chain.zip"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app_error(code::kInvalidInput, kUnsafe));
    // The last event is the unpack failure, so neither verification nor installing started.
    EXPECT_EQ(events.back(), ev("unpack", "fail", std::string(kUnsafe).c_str()));
    EXPECT_EQ(test::slurp(bait / "Contents/Info.plist"), bait_plist);
    // Not even the destination folder is created when unpacking fails.
    EXPECT_FALSE(fs::exists(dest()));
    EXPECT_TRUE(staging_empty());
  }
}

TEST_F(InstallerTest, InstalledFilesLoseSetuidSetgidAndWorldWritableBits) {
  const fs::path src = root / "src-modes/Codex.app";
  make_codex(src, "26.1");
  auto entries = test::tree_entries(src);
  for (auto& e : entries) {
    // 06777 sets setuid, setgid and every read, write and execute bit; link entries are left
    // alone.
    if (e.kind != ArchiveEntry::Link) e.mode = 06777;
  }
  test::write_zip(root / "modes.zip", entries);
  auto r = install_package(job(root / "modes.zip"));
  ASSERT_TRUE(r.ok()) << r.error();
  std::size_t checked = 0;
  for (auto it = fs::recursive_directory_iterator(dest() / "Codex.app");
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) continue;
    // 0775 is 06777 with setuid and setgid (06000) and world write (0002) cleared: 06777 & ~06002
    // = 0775.
    EXPECT_EQ(st.st_mode & 07777, 0775u) << it->path();
    ++checked;
  }
  // This keeps the loop from passing trivially on an empty tree; the bundle holds more than five
  // files and folders besides links.
  EXPECT_GT(checked, 5u);
}

TEST_F(InstallerTest, VersionRulesAgainstTheInstalledApp) {
  struct Case {
    std::string installed;
    std::string package;
    std::optional<std::string> note;  // none: refused
  } cases[] = {
      {"26.1", "26.1", "已重新安装"},      {"26.1", "26.1.0", "26.1 → 26.1.0"},
      {"26.1.0", "26.1", "26.1.0 → 26.1"},  // equal in the version order: not older
      {"26.1", "26.2", "26.1 → 26.2"},     {"26.1", "25.9", std::nullopt},
  };
  // Cases: an identical version gives a reinstall note; equal-ordered strings such as 26.1 and
  // 26.1.0 still replace, with an arrow note; a newer version replaces; an older one is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed + " then " + c.package);
    fs::remove_all(dest());
    events.clear();
    // The installed app uses a different bundle name from the one inside the package, so the cases
    // show the new app taking the installed app's name.
    make_codex(dest() / "ChatGPT.app", c.installed);
    auto r = install_package(job(codex_zip(c.package)));
    if (!c.note) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), app_error_owned(code::kInvalidInput, "已经安装的 Codex（" + c.installed +
                                                                    "）比这个安装包（" + c.package +
                                                                    "）新，不需要安装。"));
      // The refusal comes at the install step, after unpack and verify, and it has no note.
      EXPECT_EQ(events.back(), ev("install", "fail"));
      EXPECT_EQ(read_codex_app_version(dest() / "ChatGPT.app").value(), c.installed);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The app replaces the installed one under its name.
    EXPECT_EQ(r->path, dest() / "ChatGPT.app");
    EXPECT_EQ(r->replaced_version, c.installed);
    EXPECT_EQ(events.back(), ev("install", "done", c.note->c_str()));
    EXPECT_EQ(read_codex_app_version(dest() / "ChatGPT.app").value(), c.package);
    // Nothing is left under the package's own bundle name.
    EXPECT_FALSE(fs::exists(dest() / "Codex.app"));
    EXPECT_TRUE(staging_empty());
  }
}

// Versions come from the apps' own Info.plist files: the notes, the answer and the refusal name
// them without bidirectional formatting characters, and they are ordered as they read.
TEST_F(InstallerTest, VersionsFromTheAppsAreNamedWithoutDirectionControls) {
  make_codex(dest() / "ChatGPT.app", "26.\u202E2");
  auto refused = install_package(job(codex_zip("2\u20666.1\u2069")));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            app_error(code::kInvalidInput,
                      "已经安装的 Codex（26.2）比这个安装包（26.1）新，不需要安装。"));
  // events[1] is the unpack done event, and its note already shows the cleaned version.
  EXPECT_EQ(events[1], ev("unpack", "done", "版本 26.1"));

  fs::remove_all(dest());
  events.clear();
  // In the second run 26.1 is installed and 26.2 offered, each with a control character; the
  // replacement succeeds and the result JSON shows the cleaned strings.
  make_codex(dest() / "ChatGPT.app", "26.\u200F1");
  auto r = install_package(job(codex_zip("26.\u202B2")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(install_result(r.value()))), R"({"version":"26.2","path":")" +
                                                                 (dest() / "ChatGPT.app").string() +
                                                                 R"(","replacedVersion":"26.1"})");
  EXPECT_EQ(events.back(), ev("install", "done", "26.1 → 26.2"));
}

// A place named in a text shows without bidirectional formatting characters; the app stays
// where it was left.
TEST_F(InstallerTest, TheParkedAppIsNamedWithoutDirectionControls) {
  make_codex(dest() / "Codex.app", "26.1");
  auto j = job(codex_zip("26.2"));
  // The control character sits in a folder name of the staging path, and the error text must print
  // that path without it.
  j.staging = root / "home\u202E/install-staging.noindex";
  j.settings.rename = no_moves_into_applications();
  // Fixing the clock makes the work folder name predictable: the process id, a dash, then 4242,
  // for example 812-4242.
  j.now_millis = [] { return std::uint64_t{4242}; };
  auto r = install_package(j);
  ASSERT_FALSE(r.ok());
  const std::string work = std::to_string(::getpid()) + "-4242";
  // parked uses the path with the control character, because the folder on disk keeps it.
  const fs::path parked = j.staging / work / "old/Codex.app";
  EXPECT_EQ(r.error(),
            app_error_owned(code::kIo, "安装没有成功，而且原来的 Codex 没能放回去。它还在这里：" +
                                           (root / "home/install-staging.noindex").string() + "/" +
                                           work + "/old/Codex.app，请把它拖回“应用程序”。"));
  EXPECT_EQ(read_codex_app_version(parked).value(), "26.1");
}

TEST_F(InstallerTest, ARunningInstalledAppIsNotReplaced) {
  make_codex(dest() / "Codex.app", "26.1");
  auto j = job(codex_zip("26.2"));
  // is_running reports every path as running, so replacing the installed app is refused and it
  // stays at 26.1.
  j.is_running = [](const fs::path&) { return true; };
  auto r = install_package(j);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kIo, "Codex 还在运行，没法替换。请先退出 Codex 再试。"));
  EXPECT_EQ(read_codex_app_version(dest() / "Codex.app").value(), "26.1");
}

TEST_F(InstallerTest, VerificationRunsBeforeAnythingIsPlaced) {
  // The installed 26.1 payload is saved; every spoiled 26.2 package must leave it unchanged, byte
  // for byte.
  make_codex(dest() / "Codex.app", "26.1");
  const std::string before = test::slurp(dest() / "Codex.app/Contents/Resources/app.asar");
  struct Case {
    std::string name;
    // spoil alters the sealed source before zipping, so the package unpacks fine and only
    // verification can catch it.
    std::function<void(const fs::path& app)> spoil;
    // The cases are a changed file, an added file, a retargeted link, a seal from another team and
    // an ad hoc seal given as -; all expect the same error.
    AppError error;
  } cases[] = {
      {"a changed file",
       [](const fs::path& app) { test::write_bytes(app / "Contents/Resources/app.asar", "evil"); },
       app_error(code::kInvalidInput, kBadSignature)},
      {"an added file",
       [](const fs::path& app) { test::write_bytes(app / "Contents/Resources/extra", "x"); },
       app_error(code::kInvalidInput, kBadSignature)},
      {"a changed link",
       [](const fs::path& app) {
         auto l = app / "Contents/Frameworks/Kit.framework/Versions/Current";
         fs::remove(l);
         fs::create_symlink("B", l);
       },
       app_error(code::kInvalidInput, kBadSignature)},
      {"another team", [](const fs::path& app) { test::seal_app(app, "OTHERTEAM1"); },
       app_error(code::kInvalidInput, kBadSignature)},
      {"ad hoc", [](const fs::path& app) { test::seal_app(app, "-"); },
       app_error(code::kInvalidInput, kBadSignature)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    const fs::path src = root / ("spoiled-" + c.name) / "Codex.app";
    make_codex(src, "26.2");
    c.spoil(src);
    test::zip_tree(src, root / "spoiled.zip");
    auto r = install_package(job(root / "spoiled.zip"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // The verify step fails without a note, and installing never starts.
    EXPECT_EQ(events,
              (std::vector<std::string>{ev("unpack", "doing"), ev("unpack", "done", "版本 26.2"),
                                        ev("verify", "doing"), ev("verify", "fail")}));
    EXPECT_EQ(test::slurp(dest() / "Codex.app/Contents/Resources/app.asar"), before);
  }
  // With codesign gone the verifier cannot run; this is an Io error rather than a bad package, and
  // the old app stays.
  tools.remove("codesign");
  auto r = install_package(job(codex_zip("26.2")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error(),
      app_error(code::kIo, "这台电脑上的签名检查工具用不了，无法确认安装包的真假，所以没有安装。"));
  EXPECT_EQ(test::slurp(dest() / "Codex.app/Contents/Resources/app.asar"), before);
}

TEST_F(InstallerTest, AFailedPlaceWithAFailedRestoreKeepsTheParkedApp) {
  make_codex(dest() / "Codex.app", "26.1");
  auto j = job(codex_zip("26.2"));
  // Placing and restoring are both renames into dest and both fail, so the old app stays parked in
  // the work folder.
  j.settings.rename = no_moves_into_applications();
  j.now_millis = [] { return std::uint64_t{4242}; };
  auto r = install_package(j);
  ASSERT_FALSE(r.ok());
  const fs::path work = staging() / (std::to_string(::getpid()) + "-4242");
  const fs::path parked = work / "old/Codex.app";
  EXPECT_EQ(r.error(),
            app_error_owned(code::kIo, "安装没有成功，而且原来的 Codex 没能放回去。它还在这里：" +
                                           parked.string() + "，请把它拖回“应用程序”。"));
  EXPECT_EQ(read_codex_app_version(parked).value(), "26.1");
  // A KEEP file in the work folder marks it as holding a parked app.
  EXPECT_EQ(test::slurp(work / "KEEP"), "old app parked here");
  EXPECT_EQ(events.back(), ev("install", "fail"));

  // Later installs, and the start-up clean-up, leave that folder alone.
  auto later = install_package(job(codex_zip("26.3")));
  // The later job uses the fixture's default rename and clock, and it must still succeed.
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(read_codex_app_version(parked).value(), "26.1");
}

TEST_F(InstallerTest, AFailedPlacePutsTheOldAppBack) {
  make_codex(dest() / "Codex.app", "26.1");
  auto j = job(codex_zip("26.2"));
  // Only the move out of the unpacked folder fails. Parking and putting back the old app succeed,
  // so the error names the permission problem and 26.1 is back in place.
  j.settings.rename = [](const fs::path& from, const fs::path& to) {
    if (from.parent_path().filename() == "unpacked") {
      return std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  auto r = install_package(j);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error(),
      app_error(code::kIo, "没有权限把程序放进“应用程序”文件夹。请用管理员账户登录这台电脑再试。"));
  EXPECT_EQ(read_codex_app_version(dest() / "Codex.app").value(), "26.1");
  // The work folder is removed once the old app is restored.
  EXPECT_TRUE(staging_empty());
}

TEST_F(InstallerTest, AMoveAcrossVolumesIsCopiedAndTheSourceRemoved) {
  std::vector<std::pair<fs::path, fs::path>> crossings;
  auto j = job(codex_zip("26.1"));
  // Every rename reports cross_device_link, so the installer must copy with ditto and then remove
  // the source.
  j.settings.rename = [&](const fs::path& from, const fs::path& to) {
    crossings.emplace_back(from, to);
    return std::make_error_code(std::errc::cross_device_link);
  };
  auto r = install_package(j);
  ASSERT_TRUE(r.ok()) << r.error();
  // With no app installed there is exactly one move: the new app into dest.
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_FALSE(fs::exists(crossings[0].first));
  EXPECT_TRUE(verifier->verify(dest() / "Codex.app").ok());
  auto calls = tools.calls();
  EXPECT_NE(
      std::find(calls.begin(), calls.end(),
                "ditto " + crossings[0].first.string() + " " + (dest() / "Codex.app").string()),
      calls.end());

  // A failed copy removes what it left and keeps nothing half-placed.
  fs::remove_all(dest());
  tools.set_fail("ditto");
  auto failed = install_package(job(codex_zip("26.1")));
  ASSERT_TRUE(failed.ok());  // a zip needs no copy: only a move across volumes does
  fs::remove_all(dest());
  auto j2 = job(codex_zip("26.1"));
  // Reusing the failing rename forces the copy path again, now with ditto failing.
  j2.settings.rename = j.settings.rename;
  auto copy_failed = install_package(j2);
  ASSERT_FALSE(copy_failed.ok());
  EXPECT_EQ(copy_failed.error(),
            app_error(code::kIo, "把程序放进“应用程序”时出错，可能是磁盘空间不够。"));
  // The failed copy leaves no partial bundle in dest.
  EXPECT_FALSE(fs::exists(dest() / "Codex.app"));
}

TEST_F(InstallerTest, AHangingToolIsKilledAtItsDeadline) {
  // set_hang makes zipinfo never exit, so only the 300ms list deadline can end it.
  tools.set_hang("zipinfo");
  auto j = job(codex_zip("26.1"));
  j.settings.list_deadline = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto r = install_package(j);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kIo, kToolTooSlow));
  // The bound is far above the deadline, yet far below a tool that never stops.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(events.back(), ev("unpack", "fail", std::string(kToolTooSlow).c_str()));
}

TEST_F(InstallerTest, DiskImageCopiesEveryTopLevelAppAndInstallsTheCodexOne) {
  const fs::path image_root = root / "image";
  // Alpha.app has another identifier; it is copied too, but it is not installed.
  make_app(image_root / "Alpha.app", {{"CFBundleIdentifier", "com.example.other"}});
  make_codex(image_root / "ChatGPT.app", "26.1");
  // The image holds both bundles at its top.
  const fs::path dmg = root / "Codex.dmg";
  std::vector<ArchiveEntry> all = test::tree_entries(image_root / "Alpha.app");
  const auto codex = test::tree_entries(image_root / "ChatGPT.app");
  all.insert(all.end(), codex.begin(), codex.end());
  // The entries of both bundles go into one archive under the .dmg name, with both apps at its
  // top.
  test::write_zip(dmg, all);
  auto r = install_package(job(dmg));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path, dest() / "ChatGPT.app");
  int copies = 0;
  bool detached = false;
  for (const auto& c : tools.calls()) {
    // rfind at position 0 only matches at the start, so it tests for a prefix.
    if (c.rfind("ditto ", 0) == 0) ++copies;
    if (c.rfind("hdiutil detach ", 0) == 0) detached = true;
  }
  // One ditto per top-level app gives two copies.
  EXPECT_EQ(copies, 2);
  EXPECT_TRUE(detached);
  EXPECT_TRUE(staging_empty());

  // With hdiutil failing the image cannot be opened, and this counts as a bad package, not an Io
  // error.
  tools.set_fail("hdiutil");
  auto bad = install_package(job(dmg));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), app_error(code::kInvalidInput,
                                   "这个安装包（.dmg）打不开，可能没有下载完整。请重新下载再试。"));
}

TEST_F(InstallerTest, AppBundlesAndTheirPlaces) {
  const fs::path picked = root / "Downloads/Codex Beta.app";
  make_codex(picked, "26.1");
  // Another program holds both usual names: the package keeps its own name.
  make_app(dest() / "ChatGPT.app", {{"CFBundleIdentifier", "com.example.chat"}});
  make_app(dest() / "Codex.app", {{"CFBundleIdentifier", "com.example.codex"}});
  auto r = install_package(job(picked));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path, dest() / "Codex Beta.app");
  EXPECT_TRUE(fs::exists(picked));  // copied, not moved

  const fs::path named = root / "Other/ChatGPT.app";
  make_codex(named, "26.1");
  // named carries a bundle name that in dest belongs to another program, so the install is
  // refused.
  auto taken = install_package(job(named));
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(
      taken.error(),
      app_error(code::kIo,
                "“应用程序”里已经有同名的其他程序，没法放进去。请先把它们改个名字，再重试。"));

  // Picking the installed copy itself is refused instead of replacing it with itself.
  auto itself = install_package(job(dest() / "Codex Beta.app"));
  ASSERT_FALSE(itself.ok());
  EXPECT_EQ(
      itself.error(),
      app_error(code::kInvalidInput,
                "这个 Codex 已经在“应用程序”里了，不用再装。点“已经装过，选择位置”选它就行。"));
}

TEST_F(InstallerTest, AnAppTwoFoldersDeepIsNotFound) {
  const fs::path deep = root / "deep/folder/sub/Codex.app";
  make_codex(deep, "26.1");
  // Zipping from deep/folder leaves sub between the zipped folder and the app, so the app is too
  // deep; zipping from one/folder puts the app right inside, where it is still found.
  test::zip_tree(root / "deep/folder", root / "deep.zip");
  auto r = install_package(job(root / "deep.zip"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kInvalidInput, kNotPackage));

  const fs::path one = root / "one/folder/Codex.app";
  make_codex(one, "26.1");
  test::zip_tree(root / "one/folder", root / "one.zip");
  EXPECT_TRUE(install_package(job(root / "one.zip")).ok());
}

// Builds a big-endian fat header: magic, entry count, then for each listed cpu its 4-byte value
// padded with entry-4 zero bytes. count and cpus may disagree, so a header can claim more entries
// than it holds.
std::string fat_header(std::uint32_t magic, std::uint32_t count, std::vector<std::uint32_t> cpus,
                       std::size_t entry) {
  std::string b;
  auto be = [&](std::uint32_t v) {
    // The top byte is written first, using shifts of 24, 16, 8 and 0.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  be(magic);
  be(count);
  for (auto cpu : cpus) {
    be(cpu);
    b.append(entry - 4, '\0');
  }
  return b;
}

TEST(PackageChecks, ArchitecturesOfTheExecutable) {
  // These are the cpu values that macho_architectures names x86_64 and arm64, per the expectations
  // below.
  const std::uint32_t x86 = 0x01000007;
  const std::uint32_t arm = 0x0100000C;
  // twelve claims and holds 12 entries of 20 bytes each; the reader is expected to stop after
  // eight.
  std::string twelve = fat_header(0xCAFEBABE, 12, std::vector<std::uint32_t>(12, arm), 20);
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> arch;
  } cases[] = {
      {"universal", fat_header(0xCAFEBABE, 2, {x86, arm}, 20), {"x86_64", "arm64"}},
      {"fat 64", fat_header(0xCAFEBABF, 1, {arm}, 32), {"arm64"}},
      {"twelve entries read as eight", twelve, std::vector<std::string>(8, "arm64")},
      {"thin arm64", std::string("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8), {"arm64"}},
      {"thin short", std::string("\xCF\xFA\xED\xFE", 4), {}},
      {"script", "#!/bin/sh\n", {}},
      {"fat cut short", fat_header(0xCAFEBABE, 2, {x86, arm}, 20).substr(0, 30), {"x86_64"}},
  };
  // For fat cut short, 30 bytes hold the 8-byte header and the first 20-byte entry (bytes 8 to
  // 27), leaving 2 bytes of the second entry, so only x86_64 is read. The 4-byte thin case and the
  // script yield nothing.
  for (const auto& c : cases) EXPECT_EQ(macho_architectures(c.bytes), c.arch) << c.name;
}

TEST(PackageChecks, ProcessorAndMinimumSystem) {
  test::TempDir root;
  FakeMacTools tools(root / "tools");
  const ToolPaths paths = tools.apply(ToolPaths{});
  const std::string arm_only("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8);
  const std::string universal = fat_header(0xCAFEBABE, 2, {0x01000007, 0x0100000C}, 20);
  make_app(root / "arm.app", {{"CFBundleIdentifier", "com.openai.codex"}}, arm_only);
  make_app(root / "uni.app", {{"CFBundleIdentifier", "com.openai.codex"}}, universal);

  tools.set_output("sysctl", "");  // an Intel Mac prints nothing for the key
  // An arm-only app is unsupported on a machine that is not arm, while a universal one passes.
  EXPECT_EQ(check_processor(root / "arm.app", paths).error().code, code::kUnsupported);
  EXPECT_TRUE(check_processor(root / "uni.app", paths).ok());
  tools.set_output("sysctl", "1\n");
  EXPECT_TRUE(check_processor(root / "arm.app", paths).ok());
  // Without sysctl the processor cannot be known, and the app is let through.
  tools.remove("sysctl");
  EXPECT_TRUE(check_processor(root / "arm.app", paths).ok());
  int sysctl_calls = 0;
  for (const auto& c : tools.calls()) sysctl_calls += c.rfind("sysctl", 0) == 0;
  EXPECT_EQ(sysctl_calls, 2);  // the universal app never asked

  make_app(root / "min.app",
           {{"CFBundleIdentifier", "com.openai.codex"}, {"LSMinimumSystemVersion", "12.0"}});
  struct Case {
    std::string system;
    bool passes;
  } cases[] = {{"12.0.1", true}, {"12", true}, {"12.0", true}, {"11.7.10", false}, {"", true}};
  for (const auto& c : cases) {
    tools.set_output("sw_vers", c.system);
    auto s = check_minimum_system(root / "min.app", paths);
    EXPECT_EQ(s.ok(), c.passes) << c.system;
    if (!c.passes) {
      EXPECT_EQ(s.error(),
                app_error_owned(code::kUnsupported,
                                "这个版本的 Codex 需要 macOS 12.0 或更新，这台电脑是 macOS " +
                                    c.system + "。请先升级系统。"));
    }
  }
  // Without sw_vers the minimum is not enforced.
  tools.remove("sw_vers");
  EXPECT_TRUE(check_minimum_system(root / "min.app", paths).ok());
}

TEST(PackageChecks, TheMinimumSystemIsNamedWithoutDirectionControls) {
  test::TempDir root;
  FakeMacTools tools(root / "tools");
  const ToolPaths paths = tools.apply(ToolPaths{});
  make_app(root / "min.app",
           {{"CFBundleIdentifier", "com.openai.codex"}, {"LSMinimumSystemVersion", "1\u202E2.0"}});
  // Both the minimum and the system version carry control characters, and the message must show
  // them as 12.0 and 11.7.
  tools.set_output("sw_vers", "11.\u20667");
  auto s = check_minimum_system(root / "min.app", paths);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), app_error(code::kUnsupported,
                                 "这个版本的 Codex 需要 macOS 12.0 或更新，这台电脑是 macOS "
                                 "11.7。请先升级系统。"));
}

class InstallTaskTest : public InstallerTest {
 protected:
  // Each deps() call gets a pointer to this flag; install_codex_task refuses to start while it is
  // set.
  std::atomic<bool> busy{false};
  std::vector<std::optional<std::string>> recorded;

  Paths sandbox_paths() {
    Paths p;
    p.app_home = root / "home";
    p.sandbox = true;
    // The sandbox root is the temp root, so installs land in root/Applications.noindex, as the
    // results below show.
    p.sandbox_dir = root.path();
    return p;
  }
  InstallTaskDeps deps(Paths p) {
    InstallTaskDeps d;
    d.paths = std::move(p);
    d.settings = settings;
    d.verifier = verifier.get();
    d.emit = [this](InstallStep s, StepState st, const std::optional<std::string>& n) {
      events.push_back(to_json(record_json(InstallProgress{s, st, n})));
    };
    d.control.tools = settings.tools;
    // pgrep is pointed at a path that does not exist.
    d.control.tools.pgrep = root / "no-pgrep";
    // An app installed at a candidate path is recorded as no choice (nullopt), as the first task
    // test shows.
    d.candidates = {root / "Applications.noindex/ChatGPT.app"};
    // Every recorded choice is kept in order, so tests can check both the values and their count.
    d.record_app_path = [this](std::optional<std::string> p) { recorded.push_back(p); };
    d.busy = &busy;
    return d;
  }
};

TEST_F(InstallTaskTest, SandboxInstallRecordsTheAppAndDeletesTheDownloadedPackage) {
  // An app under its own name is recorded as the chosen app.
  auto beta = install_codex_task(codex_zip("26.2", "Codex Beta.app"), deps(sandbox_paths()));
  ASSERT_TRUE(beta.ok()) << beta.error();
  EXPECT_EQ(beta->path, root / "Applications.noindex/Codex Beta.app");
  // This app's path is not a candidate, so the path itself is recorded.
  EXPECT_EQ(recorded, (std::vector<std::optional<std::string>>{
                          (root / "Applications.noindex/Codex Beta.app").string()}));

  // One in a default place is recorded as no choice; a downloaded package goes once installed.
  const fs::path downloaded = root / "home/downloads.noindex/Codex.zip";
  fs::create_directories(downloaded.parent_path());
  // The package is copied under home/downloads.noindex; a package there is removed after a
  // successful install.
  fs::copy_file(codex_zip("26.1", "ChatGPT.app"), downloaded);
  auto r = install_codex_task(downloaded, deps(sandbox_paths()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->path, root / "Applications.noindex/ChatGPT.app");
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_EQ(recorded.back(), std::nullopt);
  // The busy flag is cleared when the task ends.
  EXPECT_FALSE(busy.load());
}

TEST_F(InstallTaskTest, GuardsAndOneInstallAtATime) {
  // A set busy flag refuses the task at once, with no events, and the refused call leaves the flag
  // set.
  busy = true;
  auto r = install_codex_task(codex_zip("26.1"), deps(sandbox_paths()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kInvalidInput, "已经在安装 Codex 了，请等它装完。"));
  EXPECT_TRUE(busy.load());
  EXPECT_TRUE(events.empty());
  busy = false;

  Paths dev;
  dev.app_home = root / "home";
  dev.dev = true;
  // These dev paths do not set the sandbox flag, so installing into the real Applications folder
  // is refused with kSandboxGuard.
  auto guarded = install_codex_task(codex_zip("26.1"), deps(dev));
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(guarded.error(),
            app_error(code::kSandboxGuard, "调试版本不允许往真实的“应用程序”里安装。"));

  // A missing package is reported as kNotFound before any event is emitted.
  auto missing = install_codex_task(root / "gone.zip", deps(sandbox_paths()));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), app_error(code::kNotFound, "找不到这个安装包，它可能被移走了。"));
  EXPECT_TRUE(events.empty());
}

TEST(ToolRun, OutputGoesToFilesAndAMissingToolIsIo) {
  test::TempDir dir;
  ToolCall call;
  call.program = "/bin/sh";
  // The script writes to both streams and exits with 3.
  call.args = {"-c", "echo out; echo err >&2; exit 3"};
  call.deadline = 10s;
  call.log_dir = dir / "logs";
  call.log_name = "list";
  auto r = run_tool(call);
  ASSERT_TRUE(r.ok());
  // A nonzero exit is still a completed run: the result is ok, but success is false.
  EXPECT_FALSE(r->success);
  // Standard output is returned, and standard error goes to log_dir/<log_name>.err.
  EXPECT_EQ(r->output, "out\n");
  EXPECT_EQ(test::slurp(dir / "logs/list.err"), "err\n");
  // A program path that does not exist is an Io error, not a failed run.
  call.program = dir / "missing";
  auto missing = run_tool(call);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, code::kIo);
}

}  // namespace
}  // namespace qiro
