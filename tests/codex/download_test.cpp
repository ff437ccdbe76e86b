/*
 * Tests the package download: the manifest from a fake release store, resuming a .part file with
 * Range requests, the hash check against the manifest, retries across addresses and attempts,
 * cancelling, and the busy guard. DownloadTest fills DownloadDeps from its own fields, so within
 * one test the store, cache, clock, flags and progress list persist across calls. The table tests
 * clear the download folder and recorded requests before each row. Progress events are recorded
 * under a mutex and may be forwarded to an on_progress hook, which tests use to cancel
 * mid-transfer. Helpers read back the Range headers sent for the package path and the launcher
 * log.
 */
#include "codex/download.h"

#include "base/text.h"
#include "fakes/fake_release_store.h"
#include "fakes/test_clock.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Chunk;
using test::FakeReleaseStore;
using test::Reply;

// Shared by the two cases whose bytes fail the hash check.
constexpr std::string_view kMismatch =
    "下载下来的文件和登记的不一样（可能被改过，或者下载出了错），已经删掉。请重试。";

// Deterministic filler: byte i is seed plus (i*7 + i/251) % 23, e.g. seed 'a' gives 'a' at i=0 and
// 'h' at i=1; another seed shifts every byte, giving the same size with a different hash.
std::string package_bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
  return s;
}

class DownloadTest : public ::testing::Test {
 public:  // the table cases script the fixture through a reference
  FakeReleaseStore store;
  test::TempDir home;
  test::TestClock clock;
  // Shared by every call in a test, so a later run may reuse a manifest read earlier; the guard
  // test moves the clock on before publishing again.
  ReleaseCache cache;
  HttpClient client{HttpClientOptions{}};
  // While set, a new download is refused at once and the flag is left as it was; tests check it is
  // clear after their own runs.
  std::atomic<bool> busy{false};
  std::atomic<bool> cancel{false};
  std::mutex mu;
  // (received, total) pairs in the order the download reported them.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  std::function<void(std::uint64_t)> on_progress;
  const std::string bytes = package_bytes(300'000);
  // Request path of the package in the store, used to pick its requests out of everything the
  // server recorded.
  const std::string pkg_path = FakeReleaseStore::package_path("Codex.zip");

  // Every test starts with one package published, version 26.1, holding bytes.
  void SetUp() override { store.publish("26.1", "Codex.zip", bytes); }

  DownloadDeps deps() {
    DownloadDeps d;
    d.store.client = &client;
    d.store.user_agent = "QiroTest/1";
    d.store.base = store.base();
    d.store.clock = &clock;
    d.store.cache = &cache;
    d.store.log_home = test::app_home_paths(home.path());
    d.paths.app_home = home.path();
    d.busy = &busy;
    d.cancel = &cancel;
    // The lock is released before on_progress runs, so a hook can call cancel_download without
    // holding mu.
    d.progress = [this](std::uint64_t r, std::uint64_t t) {
      {
        std::lock_guard lock(mu);
        events.emplace_back(r, t);
      }
      if (on_progress) on_progress(r);
    };
    return d;
  }
  // The finished package and its .part file both sit here under the app home.
  fs::path folder() const { return home.path() / "downloads.noindex"; }
  fs::path final_file() const { return folder() / "Codex.zip"; }
  fs::path part() const { return folder() / "Codex.zip.part"; }
  // One entry per package request, nullopt when no Range header was sent; {nullopt} therefore
  // means a single whole-file request.
  std::vector<std::optional<std::string>> ranges_sent() {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : store.server().requests()) {
      if (r.path == pkg_path) out.push_back(r.header("range"));
    }
    return out;
  }
  std::string log() const { return test::slurp(home.path() / "logs" / "launcher.log"); }
};

TEST_F(DownloadTest, FreshDownloadReportsFromZeroToSizeAndDescribesTheFile) {
  auto r = download_codex(deps());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->source, PackageSource::Downloaded);
  EXPECT_EQ(r->name, "Codex.zip");
  EXPECT_EQ(r->size_bytes, bytes.size());
  EXPECT_EQ(test::slurp(final_file()), bytes);
  EXPECT_FALSE(fs::exists(part()));
  // A fresh run sends exactly one request, with no Range header.
  EXPECT_EQ(ranges_sent(), (std::vector<std::optional<std::string>>{std::nullopt}));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (std::pair<std::uint64_t, std::uint64_t>{0, bytes.size()}));
  EXPECT_EQ(events.back(), (std::pair<std::uint64_t, std::uint64_t>{bytes.size(), bytes.size()}));
  // Received counts never go backwards between events.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].first, events[i - 1].first);
  EXPECT_FALSE(busy.load());
  auto pkg_req = store.server().requests().back();
  EXPECT_EQ(pkg_req.header("user-agent"), "QiroTest/1");
  // record_json turns a progress value into the JSON sent to the screen, e.g. {5, 9} into received
  // 5 and total 9.
  EXPECT_EQ(to_json(record_json(DownloadProgress{5, 9})), R"({"received":5,"total":9})");
}

TEST_F(DownloadTest, PartialFilesAndServerAnswers) {
  struct Case {
    std::string name;
    std::string part;  // before the run
    std::function<void(DownloadTest&)> script;
    std::vector<std::optional<std::string>> ranges;
    std::optional<AppError> error = std::nullopt;  // none: the whole package ends in place
  } cases[] = {
      {"complete part is verified without a request", bytes, nullptr, {}},
      {"oversized part starts again from zero", bytes + "xx", nullptr, {std::nullopt}},
      {"part resumes with a range", bytes.substr(0, 1000), nullptr, {"bytes=1000-"}},
      {"a 200 to a range rewrites the file",
       bytes.substr(0, 1000),
       [](DownloadTest& t) { t.store.set_honour_range(false); },
       {"bytes=1000-"}},
      {"416 to a range is asked once more without it",
       bytes.substr(0, 1000),
       [](DownloadTest& t) {
         // The first answer is a 416 to the range; the code then asks once more with no Range, so
         // two requests are seen.
         t.store.server().script_once("GET", t.pkg_path, Reply::text(416, ""));
       },
       {"bytes=1000-", std::nullopt}},
      {"a cut-short attempt is repeated from where it stopped",
       "",
       [](DownloadTest& t) {
         // A 200 that stops after 120000 of the 300000 bytes; the next attempt continues with
         // bytes=120000-.
         Reply half = Reply::text(200, "");
         half.chunks = {{0ms, t.bytes.substr(0, 120'000)}};
         t.store.server().script_once("GET", t.pkg_path, half);
       },
       {std::nullopt, "bytes=120000-"}},
      {"a part holding other bytes fails the hash check once complete",
       package_bytes(1000, 'b'),
       nullptr,
       {"bytes=1000-"},
       app_error(code::kInvalidInput, kMismatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from an empty folder and no recorded requests; range honouring is reset
    // because one row turns it off.
    fs::remove_all(folder());
    store.server().clear_requests();
    store.set_honour_range(true);
    events.clear();
    // An empty part string means no .part file exists before the run.
    if (!c.part.empty()) test::write_bytes(part(), c.part);
    if (c.script) c.script(*this);
    auto r = download_codex(deps());
    // No row leaves a .part file behind, whether it ends in success or in a hash failure.
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_EQ(ranges_sent(), c.ranges);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_FALSE(fs::exists(final_file()));  // never kept as the finished package
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(test::slurp(final_file()), bytes);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (std::pair<std::uint64_t, std::uint64_t>{bytes.size(), bytes.size()}));
  }
}

TEST_F(DownloadTest, FailedAnswers) {
  struct Case {
    std::string name;
    std::string part;
    Reply reply;
    AppError error;
    bool part_kept;
  } cases[] = {
      {"second 416 fails with the status", bytes.substr(0, 1000), Reply::text(416, ""),
       app_error(code::kServer, "下载处暂时取不到安装包（HTTP 416）。"), false},
      {"bad content-range deletes the part", bytes.substr(0, 1000),
       Reply::text(206, bytes.substr(1000)).header("Content-Range", "bytes=1000-"),
       app_error(code::kServer, "下载处返回的内容对不上，请重试。"), false},
      {"content-range at another start", bytes.substr(0, 1000),
       Reply::text(206, bytes.substr(500)).header("Content-Range", "bytes 500-299999/300000"),
       app_error(code::kServer, "下载处返回的内容对不上，请重试。"), false},
      {"missing content-range", bytes.substr(0, 1000), Reply::text(206, bytes.substr(1000)),
       app_error(code::kServer, "下载处返回的内容对不上，请重试。"), false},
      {"other status keeps the part", bytes.substr(0, 1000), Reply::text(404, "no"),
       app_error(code::kServer, "下载处暂时取不到安装包（HTTP 404）。"), true},
      {"a longer body is stopped", "", Reply::text(200, bytes + "extra"),
       app_error(code::kServer, "下载处给的文件比登记的大，已经停下。请稍后重试。"), false},
      {"same size, other bytes", "", Reply::text(200, package_bytes(300'000, 'b')),
       app_error(code::kInvalidInput, kMismatch), false},
  };
  // Every package GET is answered with the row's reply, so a retry gets the same answer again.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    store.server().clear_requests();
    if (!c.part.empty()) test::write_bytes(part(), c.part);
    // The lambda captures c by reference, which is valid only while this loop iteration runs.
    store.server().route("GET", pkg_path, [&](const test::RecordedRequest&) { return c.reply; });
    auto r = download_codex(deps());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // Only the 404 row keeps the part; a second 416, a Content-Range that is missing, fails to
    // parse or starts elsewhere, a longer body and a hash mismatch all delete it.
    EXPECT_EQ(fs::exists(part()), c.part_kept);
    EXPECT_FALSE(fs::exists(final_file()));
    // Each failure is logged with its code and message.
    EXPECT_NE(log().find("下载 Codex 安装包 失败 [" + c.error.code + "] " + c.error.message),
              std::string::npos);
    EXPECT_FALSE(busy.load());
  }
}

TEST_F(DownloadTest, AMismatchMovesOnToTheNextAddress) {
  store.put_file("Bad.zip", package_bytes(300'000, 'b'));
  store.put_file("Good.zip", bytes);
  // The first address gives other bytes, the second refuses, the third is right.
  store.set_manifest(R"({"schema":1,"codex":{"mac-arm64":{"version":"26.1","file":"Codex.zip",)"
                     R"("size":300000,"sha256":")" +
                     sha256_hex(bytes) +
                     R"(","urls":["pkg/Bad.zip","pkg/Missing.zip","pkg/Good.zip"]}}})");
  // Bad.zip has the right size but other bytes, Missing.zip is not on the server and Good.zip
  // matches; each address is asked exactly once, in manifest order.
  auto r = download_codex(deps());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::slurp(final_file()), bytes);
  EXPECT_EQ(store.server().count("GET", "/rel/pkg/Bad.zip"), 1u);
  EXPECT_EQ(store.server().count("GET", "/rel/pkg/Missing.zip"), 1u);
  EXPECT_EQ(store.server().count("GET", "/rel/pkg/Good.zip"), 1u);
}

TEST_F(DownloadTest, AnAttemptWithProgressIsRepeatedAtMostThreeTimes) {
  // Every answer brings 1000 more bytes and then ends short.
  store.server().route("GET", pkg_path, [&](const test::RecordedRequest& req) {
    std::size_t start = 0;
    // substr(6) skips "bytes=", and stoul stops at the '-', so "bytes=1000-" gives 1000.
    if (auto range = req.header("range")) start = std::stoul(range->substr(6));
    Reply r = Reply::text(206, "");
    // A well-formed Content-Range starting where the request asked, so only the short body ends
    // each attempt.
    r.header("Content-Range", "bytes " + std::to_string(start) + "-299999/300000");
    r.chunks = {{0ms, bytes.substr(start, 1000)}};
    return r;
  });
  auto r = download_codex(deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kNetwork, "下载中断了，再试一次会从断的地方接着下。"));
  // Three attempts of 1000 bytes each, then the network error, leaving 3000 bytes in the part for
  // a later resume.
  EXPECT_EQ(ranges_sent().size(), 3u);
  EXPECT_EQ(fs::file_size(part()), 3000u);
}

TEST_F(DownloadTest, AFinishedFileIsReusedAndOthersAreTidied) {
  test::write_bytes(final_file(), bytes);
  test::write_bytes(folder() / "Codex-old.zip", "old");
  test::write_bytes(folder() / "Codex.zip.part", "stale");
  // Subfolders are left alone while stray files are removed.
  fs::create_directories(folder() / "sub");
  auto r = download_codex(deps());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ranges_sent().size(), 0u);
  EXPECT_FALSE(fs::exists(folder() / "Codex-old.zip"));
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_TRUE(fs::is_directory(folder() / "sub"));
  // A reused file sends no request and reports one event, already at full size.
  EXPECT_EQ(events,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{bytes.size(), bytes.size()}}));
}

TEST_F(DownloadTest, AFinishedFileWithAnotherHashIsDeletedFirst) {
  test::write_bytes(final_file(), package_bytes(300'000, 'b'));
  test::write_bytes(folder() / "Codex-old.zip", "old");
  // The finished file with the wrong hash is deleted, yet the 5000-byte part is still resumed.
  test::write_bytes(part(), bytes.substr(0, 5000));
  auto r = download_codex(deps());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(test::slurp(final_file()), bytes);
  EXPECT_FALSE(fs::exists(folder() / "Codex-old.zip"));
  EXPECT_EQ(ranges_sent(), (std::vector<std::optional<std::string>>{"bytes=5000-"}));
}

TEST_F(DownloadTest, CancelStopsWithinOneChunkAndTheNextRunResumes) {
  Reply slow = Reply::text(200, "");
  // Thirty chunks of 10000 bytes, each after a 30 ms pause, so a cancel lands between chunks.
  for (std::size_t at = 0; at < bytes.size(); at += 10'000) {
    slow.chunks.push_back({30ms, bytes.substr(at, 10'000)});
  }
  store.server().script_once("GET", pkg_path, slow);
  std::uint64_t at_cancel = 0;
  // The first nonzero progress raises the cancel flag, once.
  on_progress = [&](std::uint64_t received) {
    if (received > 0 && !cancel.load()) {
      at_cancel = received;
      cancel_download(cancel);
    }
  };
  auto r = download_codex(deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kCancelled, "已取消下载。下次会从断的地方接着下。"));
  // The part holds exactly the bytes reported before the cancel, so no further chunk was written.
  EXPECT_EQ(fs::file_size(part()), at_cancel);
  EXPECT_LT(at_cancel, bytes.size());
  EXPECT_EQ(log().find("已取消下载"), std::string::npos);  // a cancel is not a failure
  EXPECT_FALSE(busy.load());

  on_progress = nullptr;
  // script_once served the slow reply only once, so this run gets the normal answer and resumes at
  // the cancelled size.
  auto again = download_codex(deps());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(ranges_sent().back(), "bytes=" + std::to_string(at_cancel) + "-");
  EXPECT_EQ(test::slurp(final_file()), bytes);
}

TEST_F(DownloadTest, ACancelDuringTheLastStepStillLeavesTheVerifiedFile) {
  on_progress = [&](std::uint64_t received) {
    // The cancel is raised only at full size, after the last byte has arrived.
    if (received == bytes.size()) cancel_download(cancel);
  };
  auto r = download_codex(deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, code::kCancelled);
  EXPECT_EQ(test::slurp(final_file()), bytes);
}

TEST_F(DownloadTest, GuardsBeforeAnyTransfer) {
  busy = true;
  auto r = download_codex(deps());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kInvalidInput, "已经在下载了，请稍等。"));
  EXPECT_TRUE(busy.load());  // the running download owns the flag
  EXPECT_NE(log().find("下载 Codex 安装包 失败 [invalid_input] 已经在下载了，请稍等。"),
            std::string::npos);
  busy = false;

  // An empty map of packages gives not_found before any package request.
  store.set_manifest(R"({"schema":1,"codex":{}})");
  auto none = download_codex(deps());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            app_error(code::kNotFound,
                      "现在没有可以在线下载的安装包。请用网盘下载，或者手动选择安装包。"));
  EXPECT_EQ(ranges_sent().size(), 0u);

  // A cancel before the run has no effect on it.
  cancel_download(cancel);
  // Moves the fake clock 31 minutes on before the package is published again.
  clock.advance(31min);
  store.publish("26.1", "Codex.zip", bytes);
  EXPECT_TRUE(download_codex(deps()).ok());
}

TEST(ContentRange, Start) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {"bytes 100-199/1000", 100},
      {"  bytes  +100 - 199/1000 ", 100},
      {"bytes=100-199", std::nullopt},
      {"bytes=500-", std::nullopt},
      {"bytes -1/5", std::nullopt},
      {"items 1-2/3", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},
      {"bytes 0-0/1", 0},
  };
  // Surrounding and inner spaces and a '+' sign are accepted; the '=' form, a missing start,
  // another unit and a start beyond 64 bits give nullopt; "bytes 0-0/1" gives 0.
  for (const auto& c : cases) EXPECT_EQ(parse_content_range_start(c.value), c.start) << c.value;
}

TEST(FileHash, ReadsInBlocksAndFailsAsIo) {
  test::TempDir dir;
  // Two full blocks plus 17 bytes, so a final partial block is hashed too.
  std::string big = package_bytes(kHashBlock * 2 + 17);
  test::write_bytes(dir / "f", big);
  auto h = file_sha256(dir / "f");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, sha256_hex(big));
  auto missing = file_sha256(dir / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, code::kIo);
}

}  // namespace
}  // namespace qiro
