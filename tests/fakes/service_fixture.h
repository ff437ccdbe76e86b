/*
 * Gives each test a temporary folder, a fake site with two users, and shared fakes for secrets,
 * events, the clock and the opener. start builds a LauncherService from config() and these same
 * members, so calling it again stands for a restart on the same folders and secrets. The remaining
 * helpers read back the log, the state file and the events the service leaves.
 */
#pragma once
// A launcher service in sandbox mode against the fake relay site, with an in-memory secret
// store, recorded events and a test clock. Header-only: link qiro_core and qiro_fakes.

#include "base/fs.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_site.h"
#include "fakes/recording_event_sink.h"
#include "fakes/recording_opener.h"
#include "fakes/test_clock.h"
#include "service/events.h"
#include "service/launcher_service.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qiro::test {

class SiteServiceTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kAliceId = 7;
  static constexpr std::int64_t kBobId = 8;  // has a second factor, code "123456"

  SiteServiceTest() {
    std::filesystem::create_directories(app_home());
    // The last field is the second-factor code: none for alice, and "123456" for bob.
    site.add_user({kAliceId, "alice", "pw-alice", "Alice", "alice@example.com", "default",
                   1'000'000, 5, std::nullopt});
    site.add_user({kBobId, "bob", "pw-bob", "Bob", "bob@example.com", "vip", 250'000, 0,
                   std::string("123456")});
  }

  std::filesystem::path app_home() const { return dir.path() / "app-home"; }

  Paths paths() const { return sandbox_paths(dir.path()); }

  ServiceConfig config() const {
    ServiceConfig c;
    c.origin = site.origin() + "/";
    c.version = "1.2.3";
    c.paths = paths();
    c.secret_store = secrets;
    c.status_url = "";
    return c;
  }

  // Creates (or re-creates, as after a restart) the service on the same folders and secrets.
  std::shared_ptr<LauncherService>& start(boost::asio::any_io_executor tasks = {},
                                          boost::asio::any_io_executor io = {},
                                          std::stop_token stop = {}) {
    ServiceDeps deps;
    deps.io = std::move(io);
    deps.stop = std::move(stop);
    deps.events = events;
    deps.clock = clock;
    deps.opener = opener;
    deps.tasks = std::move(tasks);
    // A failed create marks the test failed but lets it go on, and it resets service to null. The
    // returned reference is to the member itself.
    auto r = LauncherService::create(config(), deps);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    service = r.ok() ? r.value() : nullptr;
    return service;
  }

  // The key the session is stored under, built from the site's origin without the slash that
  // config() appends.
  std::string session_key() const { return "session|" + site.origin(); }

  // A missing log file yields an empty list, since the stream simply reads nothing.
  std::vector<std::string> log_lines() const {
    std::ifstream in(app_home() / "logs" / "launcher.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string state_file_text() const {
    std::ifstream in(app_home() / "state.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Only "state-changed" payloads are returned, in the order they were emitted.
  std::vector<json::value> state_events() const {
    std::vector<json::value> out;
    for (const auto& [name, payload] : events->events()) {
      if (name == "state-changed") out.push_back(payload);
    }
    return out;
  }

  qiro::test::TempDir dir;
  FakeSite site;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<LauncherService> service;
};

}  // namespace qiro::test
