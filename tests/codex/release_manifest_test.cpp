/*
 * Checks version ordering and the release feed: its JSON is parsed and checked, a package and a
 * mirror are kept only when valid, and relative download URLs are resolved against the store base.
 * The ReleaseFetchTest fixture serves the feed from TestHttpServer with a TestClock, and checks
 * request headers, the cached result, the 30-second and 30-minute throttles, the forced-read rules
 * and the failure lines in launcher.log. release_info_view is checked for the JSON the pages get,
 * including the newer-version flag and the fallback to the application's own mirror.
 */
#include "codex/release_manifest.h"

#include "codex/version_order.h"
#include "fakes/test_clock.h"
#include "fakes/test_http_server.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;
using test::TestHttpServer;

// Relative package URLs are resolved under this base.
constexpr std::string_view kBase = "https://store.example.com/rel";
// The single error message every unusable feed document gives.
constexpr std::string_view kFormat = "下载信息的格式不对，暂时用不了在线下载。";
const std::string kSha(64, 'a');

// A manifest whose package members can be replaced one at a time.
struct Pkg {
  std::string version = R"("26.1")";
  std::string file = R"("Codex.zip")";
  std::string size = "1000";
  std::string sha = "\"" + std::string(64, 'a') + "\"";
  std::string urls = R"(["pkg/Codex.zip"])";
  std::string text() const {
    return R"({"version":)" + version + R"(,"file":)" + file + R"(,"size":)" + size +
           R"(,"sha256":)" + sha + R"(,"urls":)" + urls + "}";
  }
};

// The JSON text of a file name: `wide` three-byte characters, `narrow` letters, then ".zip".
std::string zip_name(int wide, int narrow) {
  // "码" is three bytes in UTF-8, so zip_name(65, 51) is 65 + 51 + 4 = 120 characters in 195 + 51 +
  // 4 = 250 bytes.
  std::string name;
  for (int i = 0; i < wide; ++i) name += "码";
  return "\"" + name + std::string(narrow, 'a') + ".zip\"";
}

std::string feed(const std::string& package, const std::string& rest = "") {
  // Schema 1 with the package under codex."mac-arm64"; `rest` adds further top-level members.
  return R"({"schema":1,"codex":{"mac-arm64":)" + package + "}" + rest + "}";
}

TEST(VersionOrder, PartsAndOrder) {
  EXPECT_EQ(parse_version_parts("26.1120.41243"), (std::vector<std::uint64_t>{26, 1120, 41243}));
  // A part keeps its leading digits and a part with none counts as 0.
  EXPECT_EQ(parse_version_parts("1.2beta.x"), (std::vector<std::uint64_t>{1, 2, 0}));
  EXPECT_EQ(parse_version_parts(""), (std::vector<std::uint64_t>{0}));
  // A part too large for 64 bits counts as 0 rather than failing the whole version.
  EXPECT_EQ(parse_version_parts("99999999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"26.1120.41243", "26.1120.4124", 1},
      {"1.2", "1.2.0", 0},  // trailing zero parts carry no meaning
      {"12", "12.0", 0},
      {"12.0.1", "12.0", 1},
      {"11.7.10", "12.0", -1},
      {"10.15", "10.9", 1},  // numeric, not text order
      {"", "0.0", 0},
      {"", "0.1", -1},
      {"25.9", "26.1", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, so each row checks the order both ways.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(ReleaseManifestReading, Table) {
  // Builds a feed from a default Pkg with one member changed.
  auto with = [](auto change) {
    Pkg p;
    change(p);
    return feed(p.text());
  };
  struct Case {
    std::string name;
    std::string body;
    // Format is an error, NoPackage is a readable feed that offers no package, and Package offers
    // one.
    enum { Format, NoPackage, Package } outcome;
  } cases[] = {
      {"plain", feed(Pkg().text()), Case::Package},
      {"empty object is a document", "{}", Case::NoPackage},
      {"white space around", " \n" + feed(Pkg().text()) + "\n ", Case::Package},
      {"text after the document", feed(Pkg().text()) + "x", Case::Format},
      {"not json", "<html>", Case::Format},
      {"top-level string", R"("x")", Case::Format},
      {"schema 2", R"({"schema":2,"codex":{"mac-arm64":)" + Pkg().text() + "}}", Case::NoPackage},
      {"schema negative", R"({"schema":-1})", Case::Format},
      {"schema beyond 32 bits", R"({"schema":4294967296})", Case::Format},
      {"schema fraction", R"({"schema":1.5})", Case::Format},
      {"schema null", R"({"schema":null})", Case::Format},
      {"codex null", R"({"schema":1,"codex":null})", Case::Format},
      {"codex array", R"({"schema":1,"codex":[]})", Case::Format},
      {"duplicate schema", R"({"schema":1,"schema":1,"codex":{}})", Case::Format},
      {"duplicate codex", R"({"schema":1,"codex":{},"codex":{}})", Case::Format},
      {"duplicate mirror", R"({"schema":1,"mirror":null,"mirror":null})", Case::Format},
      {"duplicate unknown member ignored",
       R"({"schema":1,"x":1,"x":2,"codex":{"mac-arm64":)" + Pkg().text() + "}}", Case::Package},
      {"later platform entry wins",
       R"({"schema":1,"codex":{"mac-arm64":1,"mac-arm64":)" + Pkg().text() + "}}", Case::Package},
      {"duplicate package member",
       feed(R"({"version":"1","version":"2","file":"a.zip","size":1,)"
            R"("sha256":")" +
            kSha + R"(","urls":["a.zip"]})"),
       Case::NoPackage},
      {"array form of the feed", R"([1,{"mac-arm64":)" + Pkg().text() + "}]", Case::Package},
      {"array form too long", R"([1,{},null,4])", Case::Format},
      {"array form of the package",
       feed(R"(["26.1","Codex.zip",1000,")" + kSha + R"(",["pkg/Codex.zip"]])"), Case::Package},
      {"package array of four", feed(R"(["26.1","Codex.zip",1000,")" + kSha + R"("])"),
       Case::NoPackage},
      {"package missing member", feed(R"({"version":"26.1","file":"Codex.zip","size":1000})"),
       Case::NoPackage},
      {"size negative", with([](Pkg& p) { p.size = "-1"; }), Case::NoPackage},
      {"size fraction", with([](Pkg& p) { p.size = "1.5"; }), Case::NoPackage},
      {"size zero", with([](Pkg& p) { p.size = "0"; }), Case::NoPackage},
      {"size 8 GiB", with([](Pkg& p) { p.size = "8589934592"; }), Case::Package},
      {"size beyond 8 GiB", with([](Pkg& p) { p.size = "8589934593"; }), Case::NoPackage},
      {"version 40", with([](Pkg& p) { p.version = "\"" + std::string(40, '1') + "\""; }),
       Case::Package},
      {"version 41", with([](Pkg& p) { p.version = "\"" + std::string(41, '1') + "\""; }),
       Case::NoPackage},
      {"version with blank", with([](Pkg& p) { p.version = R"("26 1")"; }), Case::NoPackage},
      {"version empty", with([](Pkg& p) { p.version = R"("")"; }), Case::NoPackage},
      {"sha short", with([](Pkg& p) { p.sha = "\"" + std::string(63, 'a') + "\""; }),
       Case::NoPackage},
      {"sha not hex", with([](Pkg& p) { p.sha = "\"" + std::string(64, 'g') + "\""; }),
       Case::NoPackage},
      {"file upper-case extension", with([](Pkg& p) { p.file = R"("Codex.ZIP")"; }), Case::Package},
      {"file dmg", with([](Pkg& p) { p.file = R"("Codex 26.1.dmg")"; }), Case::Package},
      {"file hidden", with([](Pkg& p) { p.file = R"(".Codex.zip")"; }), Case::NoPackage},
      {"file with slash", with([](Pkg& p) { p.file = R"("a/Codex.zip")"; }), Case::NoPackage},
      {"file with backslash", with([](Pkg& p) { p.file = R"("a\\Codex.zip")"; }), Case::NoPackage},
      {"file with colon", with([](Pkg& p) { p.file = R"("a:Codex.zip")"; }), Case::NoPackage},
      {"file with control", with([](Pkg& p) { p.file = R"("a\u0001.zip")"; }), Case::NoPackage},
      {"file with C1 control", with([](Pkg& p) { p.file = R"("a\u0085.zip")"; }), Case::NoPackage},
      {"file tar", with([](Pkg& p) { p.file = R"("Codex.tar")"; }), Case::NoPackage},
      {"file blank after extension", with([](Pkg& p) { p.file = R"("Codex.dmg ")"; }),
       Case::NoPackage},
      {"file only extension", with([](Pkg& p) { p.file = R"(".zip")"; }), Case::NoPackage},
      // Characters count for the 120, bytes for the file system's 250 (255 less ".part").
      {"file 120 characters in 250 bytes", with([](Pkg& p) { p.file = zip_name(65, 51); }),
       Case::Package},
      {"file 121 characters in 121 bytes", with([](Pkg& p) { p.file = zip_name(0, 117); }),
       Case::NoPackage},
      {"file 119 characters in 251 bytes", with([](Pkg& p) { p.file = zip_name(66, 49); }),
       Case::NoPackage},
      {"file 120 characters in 352 bytes", with([](Pkg& p) { p.file = zip_name(116, 0); }),
       Case::NoPackage},
      {"urls empty", with([](Pkg& p) { p.urls = "[]"; }), Case::NoPackage},
      {"urls not strings", with([](Pkg& p) { p.urls = "[1]"; }), Case::NoPackage},
      {"urls all invalid", with([](Pkg& p) { p.urls = R"(["/abs.zip","../up.zip"])"; }),
       Case::NoPackage},
      {"a valid sixth url does not count",
       with([](Pkg& p) { p.urls = R"(["/a","/b","/c","/d","/e","ok.zip"])"; }), Case::NoPackage},
      {"a valid fifth url counts",
       with([](Pkg& p) { p.urls = R"(["/a","/b","/c","/d","ok.zip"])"; }), Case::Package},
  };
  // Each row gives an accepted name or a refusal; the file name must end in .zip or .dmg in any
  // case, must not start with a dot and must have a name before the extension, and must hold no
  // path separator, colon or control character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_release_manifest(c.body, kBase);
    if (c.outcome == Case::Format) {
      ASSERT_FALSE(r.ok());
      // All format failures share one server error, whatever went wrong in the text.
      EXPECT_EQ(r.error(), app_error(code::kServer, kFormat));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // A refused package leaves the feed readable, with the package simply absent.
    EXPECT_EQ(r->package.has_value(), c.outcome == Case::Package);
  }
}

// A name from the network becomes a file name and is shown: a bidirectional formatting character
// in it (which can make "ChatGPT<U+202E>gmd.zip" read as "ChatGPTpiz.dmg") makes it a bad name, as
// a control character does. Invisible characters outside that set stay allowed.
TEST(ReleaseManifestReading, AFileNameWithADirectionControlOffersNoPackage) {
  struct Case {
    // Twelve direction-control characters are refused; U+200D, U+202F, U+2065 and U+061B sit near
    // them and are still allowed.
    const char* escape;  // the character, as a JSON escape
    bool refused;
  } cases[] = {
      {"\\u202A", true},  {"\\u202B", true},  {"\\u202C", true},  {"\\u202D", true},
      {"\\u202E", true},  {"\\u2066", true},  {"\\u2067", true},  {"\\u2068", true},
      {"\\u2069", true},  {"\\u200E", true},  {"\\u200F", true},  {"\\u061C", true},
      {"\\u200D", false}, {"\\u202F", false}, {"\\u2065", false}, {"\\u061B", false},
  };
  for (const auto& c : cases) {
    // Each character is tried both inside the name and as its first character.
    for (const std::string& name :
         {std::string("ChatGPT") + c.escape + "gmd.zip", std::string(c.escape) + "Codex.zip"}) {
      SCOPED_TRACE(name);
      Pkg p;
      p.file = "\"" + name + "\"";
      auto r = read_release_manifest(feed(p.text()), kBase);
      // Even a refused name leaves the feed readable; only the package is dropped.
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->package.has_value(), !c.refused);
    }
  }
}

TEST(ReleaseManifestReading, KeptPackageIsNormalised) {
  Pkg p;
  // Upper-case hex is accepted and kept in lower case.
  p.sha = "\"" + std::string(32, 'A') + std::string(32, 'b') + "\"";
  // "/bad" and the plain-http URL are dropped, the relative one is joined to kBase, and the https
  // URL is kept as given, in feed order.
  p.urls =
      R"(["/bad","pkg/Codex.zip","https://cdn.example.com/x/Codex.zip","http://public.example.com/a.zip"])";
  auto r = read_release_manifest(feed(p.text()), kBase);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->package);
  EXPECT_EQ(r->package->sha256, std::string(32, 'a') + std::string(32, 'b'));
  EXPECT_EQ(r->package->urls,
            (std::vector<std::string>{"https://store.example.com/rel/pkg/Codex.zip",
                                      "https://cdn.example.com/x/Codex.zip"}));
  EXPECT_EQ(r->package->version, "26.1");
  EXPECT_EQ(r->package->size, 1000u);
}

TEST(ReleaseManifestReading, MirrorIsTakenWithOrWithoutAPackage) {
  struct Case {
    std::string mirror;
    bool present;
    std::optional<std::string> code;
  } cases[] = {
      {R"({"url":"https://pan.example.com/s/1","code":"ab12"})", true, "ab12"},
      {R"({"url":"https://pan.example.com/s/1"})", true, std::nullopt},
      {R"({"url":"https://pan.example.com/s/1","code":""})", true, std::nullopt},
      {R"(["https://pan.example.com/s/1","xy"])", true, "xy"},
      {R"({"url":"https://pan.example.com/s/1","code":null})", false, std::nullopt},
      {R"({"code":"ab"})", false, std::nullopt},
      {R"({"url":"https://pan.example.com/s/1","url":"https://pan.example.com/s/2"})", false,
       std::nullopt},
      {R"({"url":"http://pan.example.com/s/1"})", false, std::nullopt},
      {"null", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    // "codex" is empty, so these mirrors are read without any package.
    auto r = read_release_manifest(R"({"schema":1,"codex":{},"mirror":)" + c.mirror + "}", kBase);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->package);
    ASSERT_EQ(r->mirror.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(r->mirror->url.rfind("https://pan.example.com/s/", 0), 0u);
      EXPECT_EQ(r->mirror->code, c.code);
    }
  }
}

// The launcher log under the home the store logs to.
std::string launcher_log(const std::filesystem::path& home) {
  return test::slurp(home / "logs" / "launcher.log");
}

// The route serves whatever `status` and `body` hold when the request arrives, so a test changes
// them between fetches. The cache lives in the fixture and is shared by every ReleaseStore that
// store() builds.
class ReleaseFetchTest : public ::testing::Test {
 protected:
  TestHttpServer server;
  test::TempDir home;
  test::TestClock clock;
  ReleaseCache cache;
  HttpClient client{HttpClientOptions{}};
  std::string body = feed(Pkg().text(), R"(,"mirror":{"url":"https://pan.example.com/s/1"})");
  int status = 200;

  void SetUp() override {
    server.route("GET", "/rel/codex.json",
                 [this](const RecordedRequest&) { return Reply::json(status, body); });
  }
  // The store keeps pointers to the fixture's client, clock and cache, so the store must not
  // outlive the fixture.
  ReleaseStore store() {
    ReleaseStore s;
    s.client = &client;
    s.user_agent = "QiroTest/1";
    s.base = server.origin() + "/rel";
    s.clock = &clock;
    s.cache = &cache;
    s.log_home = test::app_home_paths(home.path());
    return s;
  }
  std::size_t fetches() const { return server.count("GET", "/rel/codex.json"); }
};

// The clock is advanced to 10, 35, 35 + 1799 and 35 + 1800 seconds. A forced read at 10 s is
// answered from the cache, and one at 35 s asks the server again. The unforced wait runs 30
// minutes from that latest request, so the third fetch comes at 1835 s.
TEST_F(ReleaseFetchTest, SendsTheHeadersAndCachesTheResult) {
  auto m = fetch_release_manifest(store(), false);
  ASSERT_TRUE(m && m->package);
  EXPECT_EQ(m->package->urls.front(), server.origin() + "/rel/pkg/Codex.zip");
  ASSERT_EQ(fetches(), 1u);
  auto req = server.requests().front();
  EXPECT_EQ(req.header("accept"), "application/json");
  EXPECT_EQ(req.header("user-agent"), "QiroTest/1");
  // Reused while fresh, also by a forced read within 30 s of the attempt.
  clock.advance(10s);
  EXPECT_EQ(fetch_release_manifest(store(), true), m);
  clock.advance(25s);
  EXPECT_EQ(fetch_release_manifest(store(), false), m);
  EXPECT_EQ(fetches(), 1u);
  // A forced read after 30 s asks again; an unforced one waits for the 30 minutes.
  EXPECT_EQ(fetch_release_manifest(store(), true), m);
  EXPECT_EQ(fetches(), 2u);
  clock.advance(1799s);
  EXPECT_EQ(fetch_release_manifest(store(), false), m);
  EXPECT_EQ(fetches(), 2u);
  clock.advance(1s);
  EXPECT_EQ(fetch_release_manifest(store(), false), m);
  EXPECT_EQ(fetches(), 3u);
}

TEST_F(ReleaseFetchTest, WithoutABaseNothingIsAsked) {
  auto s = store();
  // Without a base the fetch does nothing: no request and not even a log folder.
  s.base.reset();
  EXPECT_FALSE(fetch_release_manifest(s, true));
  EXPECT_EQ(fetches(), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "logs"));
}

TEST_F(ReleaseFetchTest, FailuresAreLoggedAndAnswerTheLastGoodResult) {
  auto good = fetch_release_manifest(store(), false);
  ASSERT_TRUE(good && good->package);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string log;
  } cases[] = {
      {"status", 503, "{}", "读下载信息失败 [server] 下载信息暂时读不到（HTTP 503）。"},
      {"bad json", 200, "{", "读下载信息失败 [server] 下载信息的格式不对，暂时用不了在线下载。"},
      {"over the cap", 200, std::string(65'537, ' '),
       "读下载信息失败 [server] 下载信息的格式不对，暂时用不了在线下载。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.advance(31s);
    status = c.status;
    body = c.body;
    auto before = fetches();
    EXPECT_EQ(fetch_release_manifest(store(), true), good);
    EXPECT_EQ(fetches(), before + 1);
    std::string log = launcher_log(home.path());
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

TEST_F(ReleaseFetchTest, ABodyOfExactlyTheCapIsRead) {
  std::string doc = feed(Pkg().text());
  // Padded with spaces to exactly the cap, which the reader accepts as white space after the
  // document; a body of exactly the cap is still read.
  body = doc + std::string(kManifestBodyCap - doc.size(), ' ');
  ASSERT_EQ(body.size(), kManifestBodyCap);
  auto m = fetch_release_manifest(store(), false);
  ASSERT_TRUE(m && m->package);
}

TEST_F(ReleaseFetchTest, AfterAFailedAttemptOnlyAForcedReadAsksAgainAtOnce) {
  status = 500;
  // With nothing cached, a failed fetch gives no manifest and starts the throttle.
  EXPECT_FALSE(fetch_release_manifest(store(), false));
  status = 200;
  clock.advance(5s);
  EXPECT_FALSE(fetch_release_manifest(store(), false));  // the throttle holds
  EXPECT_EQ(fetches(), 1u);
  auto forced = fetch_release_manifest(store(), true);  // the user asks again: not held back
  ASSERT_TRUE(forced && forced->package);
  EXPECT_EQ(fetches(), 2u);
  // A good answer puts the throttle back in force, for forced reads too.
  EXPECT_EQ(fetch_release_manifest(store(), true), forced);
  EXPECT_EQ(fetches(), 2u);

  // The same after a failure with an older result cached: the forced read is answered fresh.
  clock.advance(31s);
  status = 503;
  // A failed forced read still answers the last good manifest.
  EXPECT_EQ(fetch_release_manifest(store(), true), forced);  // failed: the old one
  EXPECT_EQ(fetches(), 3u);
  status = 200;
  body = feed(Pkg().text(), R"(,"mirror":{"url":"https://pan.example.com/s/2"})");
  clock.advance(1s);
  EXPECT_EQ(fetch_release_manifest(store(), false), forced);  // unforced: throttled
  // A forced read one second after that failure asks again and replaces the cached result.
  auto fresh = fetch_release_manifest(store(), true);
  EXPECT_EQ(fetches(), 4u);
  ASSERT_TRUE(fresh && fresh->mirror);
  EXPECT_EQ(fresh->mirror->url, "https://pan.example.com/s/2");
}

TEST_F(ReleaseFetchTest, AnUnreachableStoreGivesTheDownloadTexts) {
  auto s = store();
  // Port 1 on the local host refuses connections, so this gives the network error text.
  s.base = "http://127.0.0.1:1/rel";
  EXPECT_FALSE(fetch_release_manifest(s, true));
  std::string log = launcher_log(home.path());
  EXPECT_NE(log.find("读下载信息失败 [network] 连不上下载处，请检查网络或代理设置。"),
            std::string::npos);
  // Timeouts and other transport failures each map to their own download message.
  EXPECT_EQ(map_download_error({TransportError::Timeout, ""}).message,
            "连接下载处超时，请检查网络后重试。");
  EXPECT_EQ(map_download_error({TransportError::Other, ""}).message,
            "下载中断了，再试一次会从断的地方接着下。");
}

TEST(ReleaseInfo, NewerAndMirrorFallback) {
  ReleasePackage pkg{"26.1120.41243", "Codex.zip", kSha, {"https://x.example.com/a.zip"}, 5};
  // The application's own mirror, used when the feed has none; its URL never appears in the JSON,
  // only its label and code.
  PackageMirror own{"网盘", "https://pan.example.com/own", std::nullopt};
  PackageMirror feed_mirror{"网盘", "https://pan.example.com/feed", "ab12"};
  struct Case {
    std::string name;
    std::optional<ReleaseManifest> manifest;
    std::optional<std::string> installed;
    std::string expected;
  } cases[] = {
      {"no manifest", std::nullopt, "1.0",
       R"({"codex":null,"codexIsNewer":false,"mirror":{"label":"网盘","code":null}})"},
      {"newer", ReleaseManifest{pkg, feed_mirror}, "26.1120.4124",
       R"({"codex":{"version":"26.1120.41243","file":"Codex.zip","sizeBytes":5},)"
       R"("codexIsNewer":true,"mirror":{"label":"网盘","code":"ab12"}})"},
      {"no app", ReleaseManifest{pkg, std::nullopt}, std::nullopt,
       R"({"codex":{"version":"26.1120.41243","file":"Codex.zip","sizeBytes":5},)"
       R"("codexIsNewer":false,"mirror":{"label":"网盘","code":null}})"},
      {"empty installed version counts as 0", ReleaseManifest{pkg, std::nullopt}, "",
       R"({"codex":{"version":"26.1120.41243","file":"Codex.zip","sizeBytes":5},)"
       R"("codexIsNewer":true,"mirror":{"label":"网盘","code":null}})"},
      {"same version with a trailing zero", ReleaseManifest{pkg, std::nullopt}, "26.1120.41243.0",
       R"({"codex":{"version":"26.1120.41243","file":"Codex.zip","sizeBytes":5},)"
       R"("codexIsNewer":false,"mirror":{"label":"网盘","code":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json(record_json(release_info_view(c.manifest, c.installed, own))), c.expected);
  }
  EXPECT_EQ(to_json(record_json(release_info_view(std::nullopt, std::nullopt, std::nullopt))),
            R"({"codex":null,"codexIsNewer":false,"mirror":null})");
}

}  // namespace
}  // namespace qiro
