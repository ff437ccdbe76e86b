// Prints the back end's side of the command contract for the front end's check
// (frontend/scripts/check-contract.mjs): every command of the table with its arguments and the
// shape of its answer, and every event with the shape of its payload (see json_shape in
// base/json_record.h). Exits 1, naming the faults, when the table itself is faulty.

#include "base/json.h"
#include "commands/command_table.h"

#include <cstdio>

namespace {

using qiro::json::array;
using qiro::json::object;
using qiro::json::value;

value shape_or_unknown(qiro::ShapeFn shape) {
  return shape ? shape() : value("unknown");
}

}  // namespace

int main() {
  const auto table = qiro::command_table();
  const auto problems = qiro::command_table_problems(table);
  if (!problems.empty()) {
    for (const auto& p : problems) std::fprintf(stderr, "command table: %s\n", p.c_str());
    return 1;
  }
  array commands;
  for (const auto& spec : table) {
    array args;
    for (const auto& a : spec.args) {
      args.push_back(
          object{{"key", a.key}, {"shape", qiro::arg_shape(a)}, {"optional", a.optional}});
    }
    commands.push_back(object{{"name", spec.name},
                              {"args", std::move(args)},
                              {"result", shape_or_unknown(spec.result_shape)}});
  }
  array events;
  for (const auto& e : qiro::event_table()) {
    events.push_back(object{{"name", e.name}, {"payload", shape_or_unknown(e.payload)}});
  }
  std::printf("%s\n", qiro::to_pretty_json(
                          object{{"commands", std::move(commands)}, {"events", std::move(events)}})
                          .c_str());
  return 0;
}
