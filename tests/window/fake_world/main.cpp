// The fake servers of the real-window test: listens on 127.0.0.1 (ports the system assigns),
// writes the launcher's environment (QIRO_ORIGIN and what the areas add) to the file named by
// the first argument and serves until it receives SIGTERM or SIGINT. Files the areas lay out go
// into the folder "world" next to that file.

#include "fakes/stop_signals.h"
#include "world.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace qiro::window_test {

namespace {

std::map<std::string, AreaSetup>& areas() {
  static std::map<std::string, AreaSetup> all;
  return all;
}

}  // namespace

bool add_area(const std::string& name, AreaSetup setup) {
  return areas().emplace(name, std::move(setup)).second;
}

std::string local_time_text(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace qiro::window_test

int main(int argc, char** argv) {
  using namespace qiro;
  if (argc != 2) {
    std::fprintf(stderr, "usage: qiro-window-world <env file>\n");
    return 2;
  }
  // Before the servers' threads start.
  qiro::test::StopSignals stop;

  test::FakeSite site;
  test::FakeCatalog catalog(site);
  test::FakeTokens tokens(site);
  const auto dir = std::filesystem::absolute(argv[1]).parent_path() / "world";
  std::filesystem::create_directories(dir);
  // The clock the world runs on (a run under a faked clock checks it).
  std::fprintf(stderr, "window world: local time at the start %s\n",
               window_test::local_time_text(std::time(nullptr)).c_str());
  window_test::World world{site, catalog, tokens, nullptr, dir, {}};
  world.set_env("QIRO_ORIGIN", site.origin());
  for (auto& [name, setup] : window_test::areas()) {
    setup(world);
    std::fprintf(stderr, "window world: area %s ready\n", name.c_str());
  }

  {
    const std::string tmp = std::string(argv[1]) + ".tmp";
    {
      std::ofstream out(tmp);
      for (const auto& [name, value] : world.env) out << name << "=" << value << "\n";
    }
    std::rename(tmp.c_str(), argv[1]);
  }
  stop.wait();
  site.server().stop();
  return 0;
}
