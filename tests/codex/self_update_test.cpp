/*
 * Tests the self-update flow against a local HTTP server. A fixture signs a tar.gz holding a new
 * program, serves it alongside a JSON manifest, and then drives check_update followed by
 * install_update. check_update reads the manifest and, when it accepts the offer, fills the
 * PendingUpdateSlot that install_update later consumes; the tests check which outcomes fill, empty
 * or keep that slot. The pure rule helpers (address policy, version comparison, translocation
 * detection and key parsing) are tested first from tables. The install tests look at the
 * executable's bytes, the last log line and the recorded progress objects.
 */
#include "codex/self_update.h"

#include "codex/update_rules.h"
#include "codex/zip_unpack.h"
#include "fakes/archive_bytes.h"
#include "fakes/minisign_signer.h"
#include "fakes/test_http_server.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

namespace qiro {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::Reply;
using test::TestHttpServer;

// Each test builds its own Fixture, so server routes, the temp folder, the log and the slot never
// carry over between cases. exe is initialised from dir, so dir must stay declared before it.
struct Fixture {
  test::MinisignSigner signer;
  TestHttpServer server;
  test::TempDir dir;
  std::vector<std::string> log;
  std::vector<json::object> progress;
  PendingUpdateSlot pending;
  UpdateSource source;
  fs::path exe = dir.path() / "bin" / "qiro-launcher";

  // sandbox defaults to true because the server's origin is local http, and UpdateAddresses shows
  // that loopback http passes only in sandbox mode.
  explicit Fixture(bool sandbox = true) {
    // The source is built from the fake signer's public key file, so anything signed by signer
    // verifies against it.
    source = *make_update_source(server.origin() + "/releases/latest.json", sandbox,
                                 signer.public_key_file());
    // Seeds the current program so a test can tell from its bytes whether an install replaced it.
    test::write_bytes(exe, "old program");
  }

  // Later routes for the same path take over from earlier ones; DownloadFailuresAndEarlyRefusals
  // depends on this to swap the archive for a 404.
  void serve_manifest(const std::string& body) {
    server.route("GET", "/releases/latest.json",
                 [body](const test::RecordedRequest&) { return Reply::json(200, body); });
  }

  // Builds a manifest with one platform entry. A null platform uses the first of
  // update_platform_targets(), which the check accepts as this machine's. A null notes leaves the
  // key out entirely.
  std::string manifest(const std::string& version, const std::string& url,
                       const std::string& signature, const char* platform = nullptr,
                       const char* notes = "修复了一些问题") {
    json::object entry{{"url", url}, {"signature", signature}};
    json::object platforms;
    // Naming another target, such as "windows-x86_64", produces a manifest that has no entry for
    // this machine.
    platforms[platform ? platform : update_platform_targets().front()] = entry;
    json::object doc{
        {"version", version}, {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", platforms}};
    if (notes) doc["notes"] = notes;
    return json::serialize(doc);
  }

  // Serves a signed archive holding the new program and a manifest offering it.
  void offer(const std::string& version, const std::string& signed_comment,
             std::vector<test::ArchiveEntry> members = {{"qiro-launcher", "new program"}}) {
    // The archive is built once and captured by value, so the signature below covers exactly the
    // bytes that are served.
    auto archive = test::make_archive(members, test::ArchiveFormat::TarGz);
    server.route("GET", "/releases/qiro.tar.gz", [archive](const test::RecordedRequest&) {
      return Reply::text(200, archive, "application/octet-stream");
    });
    // signed_comment goes into the signature's comment; the install tests show that it must carry
    // "version:" equal to the offered version.
    serve_manifest(manifest(version, server.origin() + "/releases/qiro.tar.gz",
                            signer.sign(archive, signed_comment)));
  }

  // Every version comparison in these tests is made against this running version, 0.7.0.
  UpdateCheckDeps check_deps() {
    UpdateCheckDeps d;
    d.current_version = "0.7.0";
    d.log = [this](std::string_view l) { log.emplace_back(l); };
    return d;
  }
  // The work folder sits under app-home/update; the successful install test expects it to be empty
  // afterwards.
  UpdateInstallDeps install_deps() {
    UpdateInstallDeps d;
    d.executable = exe;
    d.work_dir = dir.path() / "app-home" / "update";
    d.log = [this](std::string_view l) { log.emplace_back(l); };
    d.progress = [this](const UpdateProgress& p) {
      // Progress is kept as JSON objects through record_json, so tests can compare phase, received
      // and total in their serialized form.
      progress.push_back(record_json(p).as_object());
    };
    d.now = [] { return std::chrono::steady_clock::now(); };
    // unpack_tar_gz matches the TarGz format that offer builds.
    d.unpack = [](const fs::path& a, const fs::path& into) { return unpack_tar_gz(a, into); };
    return d;
  }
};

// Outside sandbox mode only https passes. In sandbox mode only loopback hosts pass, over http or
// https, and public hosts are refused. file, ftp and unparsable text fail in either mode.
TEST(UpdateRules, UpdateAddresses) {
  struct Case {
    const char* url;
    bool sandbox;
    bool want;
  };
  const Case cases[] = {
      {"https://releases.example.com/qiro.tar.gz", false, true},
      {"http://releases.example.com/qiro.tar.gz", false, false},
      {"http://127.0.0.1:9000/qiro.tar.gz", false, false},
      {"http://127.0.0.1:9000/qiro.tar.gz", true, true},
      {"https://localhost/qiro.tar.gz", true, true},
      {"https://releases.example.com/qiro.tar.gz", true, false},
      {"file://127.0.0.1/etc/passwd", true, false},
      {"ftp://127.0.0.1/qiro.tar.gz", true, false},
      {"not an address", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(update_url_allowed(c.url, c.sandbox), c.want) << c.url;
}

// Any difference counts as an update, including pre-release and build suffixes. "00.7.0" parses
// and compares equal to "0.7.0", so leading zeros do not make a difference.
TEST(UpdateRules, VersionsDiffer) {
  struct Case {
    const char* offered;
    const char* running;
    bool differs;
  };
  const Case cases[] = {
      {"0.7.0", "0.7.0", false},  {"0.8.0", "0.7.0", true},
      {"0.6.9", "0.7.0", true},  // downgrades are offered, so a bad release can be rolled back
      {"0.7.0+2", "0.7.0", true}, {"0.7.0-beta.1", "0.7.0", true},
      {"00.7.0", "0.7.0", false},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.offered);
    auto b = parse_semver(c.running);
    ASSERT_TRUE(a && b) << c.offered;
    EXPECT_EQ(update_version_differs(*a, *b), c.differs) << c.offered << " vs " << c.running;
  }
  // These are refused: fewer than three parts, a non-numeric part, an empty pre-release or build,
  // an empty dot-separated identifier, and a leading "v".
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "v1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// Only a path segment that is exactly AppTranslocation counts; a longer segment such as
// AppTranslocationX does not.
TEST(UpdateRules, Translocation) {
  EXPECT_TRUE(is_translocated(
      "/private/var/folders/x/AppTranslocation/ABC/d/Qiro.app/Contents/MacOS/qiro"));
  EXPECT_FALSE(
      is_translocated("/private/var/folders/x/AppTranslocationX/Qiro.app/Contents/MacOS/qiro"));
  EXPECT_FALSE(is_translocated("/Applications/Qiro.app/Contents/MacOS/qiro"));
}

// Empty, blank or unparsable key text gives no source. The sodium_base64 form of the key file is
// accepted, and the parsed key equals the signer's pk.
TEST(UpdateSourceTest, NeedsAUsableKey) {
  test::MinisignSigner signer;
  const std::string url = "https://releases.example.com/latest.json";
  EXPECT_FALSE(make_update_source(url, false, ""));
  EXPECT_FALSE(make_update_source(url, false, " \n"));
  EXPECT_FALSE(make_update_source(url, false, "garbage"));
  auto s = make_update_source(url, false, test::sodium_base64(signer.public_key_file()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->manifest_url, url);
  EXPECT_EQ(s->key.key, signer.pk);
}

// Offering 0.6.0 while 0.7.0 is running is a downgrade, and it is still offered and stored in the
// slot.
TEST(CheckUpdate, OffersADifferentVersionAndFillsTheSlot) {
  Fixture f;
  f.offer("0.6.0", "version:0.6.0");
  auto r = check_update(f.source, f.check_deps(), f.pending);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(json::serialize(record_json(update_info(**r))),
            R"({"version":"0.6.0","current":"0.7.0","notes":"修复了一些问题"})");
  EXPECT_TRUE(f.pending.get().has_value());
}

// Each case answers "no update" (ok but empty) and clears a stale entry in the slot. Only the
// refused-address case must end the log with the refusal line.
TEST(CheckUpdate, AnswersNullAndEmptiesTheSlot) {
  struct Case {
    const char* name;
    std::function<std::string(Fixture&)> manifest;
    bool logs_refused_address;
  };
  const std::vector<Case> cases = {
      {"same version",
       [](Fixture& f) { return f.manifest("0.7.0", f.server.origin() + "/a", "s"); }, false},
      {"no entry for this platform",
       [](Fixture& f) {
         return f.manifest("0.9.0", f.server.origin() + "/a", "s", "windows-x86_64");
       },
       false},
      {"archive on another host in sandbox mode",
       [](Fixture& f) { return f.manifest("0.9.0", "https://elsewhere.example.com/a", "s"); },
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The slot is pre-filled so the test proves that a null answer empties it rather than just
    // leaving it empty.
    f.pending.set(PendingUpdate{"0.8.0", "0.7.0", std::nullopt, "x", "y"});
    f.serve_manifest(c.manifest(f));
    auto r = check_update(f.source, f.check_deps(), f.pending);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_FALSE(r.value().has_value()) << c.name;
    EXPECT_FALSE(f.pending.get().has_value()) << c.name;
    // The comparison is exact on the last line, so the other cases must not end with this line.
    bool logged = !f.log.empty() && f.log.back() == "检查更新：更新包的地址不合规矩，已忽略";
    EXPECT_EQ(logged, c.logs_refused_address) << c.name;
  }
}

// The manifest still comes from the local server, but with sandbox off the plain-http archive on a
// public host fails the address rule.
TEST(CheckUpdate, HttpArchiveOutsideSandboxIsRefused) {
  Fixture f;
  // The manifest is served locally; the source is taken as outside sandbox mode.
  f.source.sandbox = false;
  f.serve_manifest(f.manifest("0.8.0", "http://releases.example.com/qiro.tar.gz", "s"));
  auto r = check_update(f.source, f.check_deps(), f.pending);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(f.log.back(), "检查更新：更新包的地址不合规矩，已忽略");
}

// Notes that are only whitespace are reported as null rather than as an empty string.
TEST(CheckUpdate, BlankNotesAreNull) {
  Fixture f;
  f.serve_manifest(f.manifest("0.8.0", f.server.origin() + "/a", "s", nullptr, " \n\t"));
  auto r = check_update(f.source, f.check_deps(), f.pending);
  ASSERT_TRUE(r.ok() && r.value().has_value());
  EXPECT_EQ(json::serialize(record_json(update_info(**r))),
            R"({"version":"0.8.0","current":"0.7.0","notes":null})");
}

// Invalid JSON, a missing version, missing platforms and a duplicated key all surface as the same
// kNetwork error. The slot keeps its earlier entry, and the log line starts with the failure
// prefix.
TEST(CheckUpdate, FailuresAreLoggedAndKeepTheSlot) {
  for (const char* body : {"not json", R"({"platforms":{}})", R"({"version":"0.8.0"})",
                           R"({"version":"0.8.0","version":"0.9.0","platforms":{}})"}) {
    Fixture f;
    f.pending.set(PendingUpdate{"0.8.0", "0.7.0", std::nullopt, "x", "y"});
    f.serve_manifest(body);
    auto r = check_update(f.source, f.check_deps(), f.pending);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error(), app_error(code::kNetwork, "暂时检查不了更新，请稍后再试。"));
    EXPECT_TRUE(f.pending.get().has_value());
    ASSERT_FALSE(f.log.empty());
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(f.log.back().rfind("检查更新失败 ", 0), 0u) << f.log.back();
  }
  // A 503 on the manifest also fails the check.
  Fixture down;
  down.server.route("GET", "/releases/latest.json",
                    [](const test::RecordedRequest&) { return Reply::text(503, "busy"); });
  EXPECT_FALSE(check_update(down.source, down.check_deps(), down.pending).ok());
}

// The signed comment holds several tab-separated fields, and version:0.8.0 is found among them. A
// successful install returns the executable path, leaves no .old backup beside it and clears the
// slot.
TEST(InstallUpdate, ReplacesTheProgramAndReportsProgress) {
  Fixture f;
  f.offer("0.8.0", "timestamp:1\tfile:qiro.tar.gz\tversion:0.8.0");
  ASSERT_TRUE(check_update(f.source, f.check_deps(), f.pending).ok());
  auto r = install_update(f.source, f.install_deps(), f.pending);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), f.exe);
  EXPECT_EQ(test::slurp(f.exe), "new program");
  EXPECT_FALSE(fs::exists(f.exe.parent_path() / ".qiro-launcher.old"));
  EXPECT_FALSE(f.pending.get().has_value());
  EXPECT_EQ(f.log.back(), "已更新到 0.8.0，重新打开");
  ASSERT_GE(f.progress.size(), 2u);
  EXPECT_EQ(f.progress.front().at("phase"), "downloading");
  // The final progress object is the installing phase, with received 0 and total null.
  EXPECT_EQ(json::serialize(f.progress.back()),
            R"({"phase":"installing","received":0,"total":null})");
  // The download's folder is gone afterwards.
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "app-home" / "update"));
}

// Signature problems map to kInvalidInput, while archive content problems map to kIo. In every
// case the old program stays in place.
TEST(InstallUpdate, RefusesWhatDoesNotVerifyAndKeepsTheProgram) {
  struct Case {
    const char* name;
    std::string comment;
    std::vector<test::ArchiveEntry> members;
    AppError want;
  };
  const AppError sig = app_error(code::kInvalidInput,
                                 "更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。");
  const AppError other =
      app_error(code::kIo, "更新没有装上。现在这个版本可以照常使用，可以稍后再试。");
  const std::vector<Case> cases = {
      {"signed for another version", "version:0.9.0", {{"qiro-launcher", "new"}}, sig},
      {"signed without a version", "timestamp:1", {{"qiro-launcher", "new"}}, sig},
      {"archive without the program", "version:0.8.0", {{"README", "x"}}, other},
      // Signed, yet unpacking still refuses names and links that would leave its folder.
      {"a name that climbs out", "version:0.8.0", {{"../qiro-launcher", "evil"}}, other},
      {"a link that points outside",
       "version:0.8.0",
       {{"qiro-launcher", "/etc/passwd", test::ArchiveEntry::Link}},
       other},
      // "d/up" is the unpack folder itself, so the second link's text climbs two levels fewer
      // than it really does.
      {"a link that leads outside through another link",
       "version:0.8.0",
       {{"qiro-launcher", "new"},
        {"d/up", "..", test::ArchiveEntry::Link},
        {"outside", "d/up/d/up/../../../bin/qiro-launcher", test::ArchiveEntry::Link}},
       other},
  };
  // A fresh Fixture per case keeps routes and the slot separate.
  for (const auto& c : cases) {
    Fixture f;
    f.offer("0.8.0", c.comment, c.members);
    ASSERT_TRUE(check_update(f.source, f.check_deps(), f.pending).ok());
    auto r = install_update(f.source, f.install_deps(), f.pending);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_EQ(test::slurp(f.exe), "old program") << c.name;
    // A failed install keeps the pending update, so it can be retried without a new check.
    EXPECT_TRUE(f.pending.get().has_value()) << c.name;
    EXPECT_EQ(f.log.back().rfind("安装更新失败 ", 0), 0u) << c.name;
  }
}

// A single byte is changed after signing, so the served archive no longer matches its signature.
TEST(InstallUpdate, TamperedArchiveIsRefused) {
  Fixture f;
  auto archive = test::make_archive({{"qiro-launcher", "new program"}}, test::ArchiveFormat::TarGz);
  auto signature = f.signer.sign(archive, "version:0.8.0");
  // XOR with 0x20 flips one bit in the middle byte; for example 0x41 becomes 0x61.
  archive[archive.size() / 2] ^= 0x20;
  f.server.route("GET", "/releases/qiro.tar.gz", [archive](const test::RecordedRequest&) {
    return Reply::text(200, archive, "application/octet-stream");
  });
  f.serve_manifest(f.manifest("0.8.0", f.server.origin() + "/releases/qiro.tar.gz", signature));
  ASSERT_TRUE(check_update(f.source, f.check_deps(), f.pending).ok());
  auto r = install_update(f.source, f.install_deps(), f.pending);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, code::kInvalidInput);
  EXPECT_EQ(test::slurp(f.exe), "old program");
}

// The three refusals share one fixture. The 404 failure keeps the slot filled, so the second call
// still has a pending update and is refused because of its path alone.
TEST(InstallUpdate, DownloadFailuresAndEarlyRefusals) {
  Fixture f;
  f.offer("0.8.0", "version:0.8.0");
  ASSERT_TRUE(check_update(f.source, f.check_deps(), f.pending).ok());
  f.server.route("GET", "/releases/qiro.tar.gz",
                 [](const test::RecordedRequest&) { return Reply::text(404, "gone"); });
  auto r = install_update(f.source, f.install_deps(), f.pending);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kNetwork, "下载更新没有成功，请检查网络后再试。"));
  // The log carries the underlying download error together with its HTTP status.
  EXPECT_EQ(f.log.back(), "安装更新失败 Download request failed with status: 404");

  auto deps = f.install_deps();
  // A path containing an AppTranslocation segment is refused before anything is downloaded.
  deps.executable = "/private/var/folders/AppTranslocation/X/Qiro.app/Contents/MacOS/qiro";
  auto t = install_update(f.source, deps, f.pending);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "请先把 Qiro 拖进“应用程序”文件夹，从那里重新打开，再来更新。");

  // With a fresh, empty slot there is nothing to install, which gives kNotFound.
  PendingUpdateSlot empty;
  auto n = install_update(f.source, f.install_deps(), empty);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), app_error(code::kNotFound, "没有待安装的更新，请先检查更新。"));
}

// The reply is built by hand with only a Content-Type header and chunked bytes, so the download
// has no known length.
TEST(InstallUpdate, WithoutContentLengthTotalIsNull) {
  Fixture f;
  auto archive = test::make_archive({{"qiro-launcher", "new program"}}, test::ArchiveFormat::TarGz);
  f.server.route("GET", "/releases/qiro.tar.gz", [archive](const test::RecordedRequest&) {
    Reply r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    // The first 10 bytes are sent at once and the rest 200 ms later, which yields one downloading
    // record per chunk.
    r.chunks = {{std::chrono::milliseconds(0), archive.substr(0, 10)},
                {std::chrono::milliseconds(200), archive.substr(10)}};
    return r;
  });
  f.serve_manifest(f.manifest("0.8.0", f.server.origin() + "/releases/qiro.tar.gz",
                              f.signer.sign(archive, "version:0.8.0")));
  ASSERT_TRUE(check_update(f.source, f.check_deps(), f.pending).ok());
  ASSERT_TRUE(install_update(f.source, f.install_deps(), f.pending).ok());
  int downloading = 0;
  for (const auto& p : f.progress) {
    if (p.at("phase") != "downloading") continue;
    ++downloading;
    EXPECT_TRUE(p.at("total").is_null());
  }
  EXPECT_EQ(downloading, 2);  // the first chunk, and the second 200 ms later
}

}  // namespace
}  // namespace qiro
