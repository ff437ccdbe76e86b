#pragma once
// Invokes a command through a dispatcher and waits for its one reply.

#include "commands/dispatcher.h"

#include <future>
#include <string>

namespace qiro::test {

// A name the dispatcher did not take answers {false, "not taken"}.
template <typename Dispatcher>
CommandReply call_command(Dispatcher& dispatcher, std::string name,
                          json::value args = json::object{}) {
  std::promise<CommandReply> p;
  auto f = p.get_future();
  bool taken = dispatcher.invoke_handler(
      {std::move(name), std::move(args), [&p](CommandReply r) { p.set_value(std::move(r)); }});
  if (!taken) return CommandReply{false, json::value("not taken")};
  return f.get();
}

}  // namespace qiro::test
