/*
 * Checks the launcher's own command table with command_table_problems, which describes each fault
 * as a text message. The table must have 54 unique names, no problems, and must load into a
 * Dispatcher. Hand-built tables show the message for each kind of fault.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <set>
#include <string>
#include <vector>

namespace qiro {
namespace {

std::vector<std::string> problems_of(const std::vector<CommandSpec>& table) {
  return command_table_problems(table);
}

// The launcher's own table: 54 distinct commands, each with a body, none of them faulty.
TEST(CommandTable, FiftyFourSoundCommands) {
  auto table = command_table();
  std::set<std::string> names;
  for (const auto& spec : table) names.insert(spec.name);
  EXPECT_EQ(names.size(), 54u);
  EXPECT_EQ(table.size(), 54u);
  EXPECT_EQ(problems_of(table), std::vector<std::string>{});
  // And the dispatcher takes it.
  boost::asio::thread_pool pool{1};
  Dispatcher launcher(pool.get_executor(), nullptr);
  EXPECT_TRUE(load_command_table(launcher).ok());
  EXPECT_TRUE(launcher.invoke_handler({"selftest_plan", json::object{}, nullptr}));
  pool.join();
}

TEST(CommandTable, FaultsAreNamed) {
  auto body = [](LauncherService&, const CommandArgs&) {
    return Result<json::value>(json::value(nullptr));
  };
  // Each case pairs a table with the exact list of messages it must produce. Valid names are
  // lower-case words joined by single underscores.
  struct Case {
    const char* label;
    std::vector<CommandSpec> table;
    std::vector<std::string> problems;
  } cases[] = {
      {"sound", {{"get_state", {}, body}, {"login_2fa", {{"code", ArgType::String}}, body}}, {}},
      {"empty name", {{"", {}, body}}, {"not a command name: ``"}},
      {"upper case", {{"Get_state", {}, body}}, {"not a command name: `Get_state`"}},
      {"blank", {{"get_state ", {}, body}}, {"not a command name: `get_state `"}},
      {"double underscore", {{"get__state", {}, body}}, {"not a command name: `get__state`"}},
      {"named twice", {{"logout", {}, body}, {"logout", {}, body}}, {"named twice: `logout`"}},
      {"no body", {{"logout", {}, nullptr}}, {"no body: `logout`"}},
      {"argument twice",
       {{"login", {{"name", ArgType::String}, {"name", ArgType::String}}, body}},
       {"argument `name` twice: `login`"}},
      {"argument without key",
       {{"login", {{"", ArgType::String}}, body}},
       {"an argument without a key: `login`"}},
  };
  // The label is printed on failure, so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(problems_of(c.table), c.problems) << c.label;
}

}  // namespace
}  // namespace qiro
