#pragma once
// The fake servers of the real-window test, as one program: the fake relay site with the
// account, catalog and key routes every page needs, plus whatever each area adds. Each area
// lives in a file of its own in this folder and registers itself:
//
//   #include "world.h"
//   QIRO_WINDOW_AREA(status) {
//     world.site.server().route("GET", "/status.json", ...);
//     world.set_env("QIRO_STATUS_URL", world.site.origin() + "/status.json");
//   }
//
// Areas run in the order of their names. What they put into the environment reaches the
// launcher (the test script reads world.env, one KEY=VALUE a line); files they need go under
// world.dir.

#include "fakes/fake_catalog.h"
#include "fakes/fake_release_store.h"
#include "fakes/fake_site.h"
#include "fakes/fake_tokens.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace qiro::window_test {

struct World {
  test::FakeSite& site;
  test::FakeCatalog& catalog;
  test::FakeTokens& tokens;
  // The release store (set by the codex_release area, which runs before the areas that serve
  // more files from it).
  test::FakeReleaseStore* releases = nullptr;
  // A folder of the test run for files an area lays out (an app bundle, a package ...).
  std::filesystem::path dir;
  std::map<std::string, std::string> env;

  void set_env(const std::string& name, const std::string& value) { env[name] = value; }
};

using AreaSetup = std::function<void(World&)>;
// Registers an area before main runs; answers true so that it can initialise a static.
bool add_area(const std::string& name, AreaSetup setup);

// A moment (Unix seconds) as the local time of the world's zone, "2026-12-15 00:01:00": what the
// world logs of the clock it runs on.
std::string local_time_text(std::int64_t at);

}  // namespace qiro::window_test

#define QIRO_WINDOW_AREA(name)                                       \
  static void window_area_##name(::qiro::window_test::World& world); \
  [[maybe_unused]] static const bool window_area_##name##_added =    \
      ::qiro::window_test::add_area(#name, &window_area_##name);     \
  static void window_area_##name(::qiro::window_test::World& world)
