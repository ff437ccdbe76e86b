#pragma once
// The command dispatcher: the front end invokes a command by name with a JSON object of
// arguments; the command runs as a task on the runtime and answers once, with its JSON result
// or the {code, message} of its AppError. It answers exactly the commands of the table it was
// loaded with (commands/command_table.h).

#include "base/app_error.h"
#include "base/json.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class LauncherService;

// What a command task sends back. `ok` false carries either the AppError object
// {"code","message"} or, for a rejection by the shell, a plain JSON string.
struct CommandReply {
  bool ok = false;
  json::value body;
};

using Responder = std::function<void(CommandReply)>;

struct CommandRequest {
  std::string name;
  json::value args;  // an object; anything else counts as no arguments
  Responder respond;
};

enum class ArgType { String, Bool, Integer, Number, Object, Array, StringArray, Any };

// The shape of a value for the contract check (see json_shape in base/json_record.h).
using ShapeFn = json::value (*)();

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Any;
  bool optional = false;  // an optional argument may be missing or null
  // The record an Object (or Any) argument is read as, for the contract check; none: any object.
  ShapeFn shape = nullptr;
};

// The argument's shape for the contract check: its type, or its record.
json::value arg_shape(const ArgSpec& spec);

// Arguments after checking: each present key has the declared type. They know the command they
// came with (its name lives in the table entry, which outlives the call), for the texts that
// refuse a bad argument.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, json::object args)
      : command_(command), args_(std::move(args)) {}
  std::string_view command() const { return command_; }
  const json::object& raw() const { return args_; }
  bool has(std::string_view key) const;  // present and not null
  std::string str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key, bool fallback = false) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback = 0) const;
  double number(std::string_view key, double fallback = 0) const;
  // A whole number from 0 to 2^64 - 1 (an Integer argument that is not negative); otherwise
  // invalid_input naming the command and the key.
  Result<std::uint64_t> unsigned_int(std::string_view key) const;
  const json::value& value(std::string_view key) const;

 private:
  std::string_view command_;
  json::object args_;
};

template <typename Service>
using BasicCommandFn = std::function<Result<json::value>(Service&, const CommandArgs&)>;

template <typename Service>
struct BasicCommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  BasicCommandFn<Service> run;
  // The result's shape for the contract check; none: a value built by hand.
  ShapeFn result_shape = nullptr;
};

// What the table check looks at in one entry.
struct CommandOutline {
  std::string_view name;
  const std::vector<ArgSpec>* args = nullptr;
  bool has_body = false;
};

// The faults of a table, one text each; none when it is sound. A name must be a lower-case word
// ("get_state") and appear once, every entry needs a body, and an argument key must be given
// and appear once per command.
std::vector<std::string> command_table_problems(const std::vector<CommandOutline>& table);

// The same for a table of command specs.
template <typename Service>
std::vector<std::string> command_table_problems(
    const std::vector<BasicCommandSpec<Service>>& table) {
  std::vector<CommandOutline> outline;
  outline.reserve(table.size());
  for (const auto& spec : table) outline.push_back({spec.name, &spec.args, bool(spec.run)});
  return command_table_problems(outline);
}

// Checks the arguments against their declared keys and types; the shell's rejection text when
// they do not fit.
std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const json::object& args);
std::string not_managed_text(std::string_view command);

// A command body that throws is answered with this error, and the launcher goes on.
AppError command_fault_error();
// The log line for an exception that left a command body: the command and the exception's type
// (with its error code's text), never its message or the arguments, which may carry a secret.
std::string command_fault_line(std::string_view command, std::exception_ptr fault);
// Where the dispatcher writes that line for the launcher's service. A service of another type
// (a test's) brings its own log_command_fault, found beside the type.
void log_command_fault(LauncherService& service, std::string_view line);

// Generic over the service type so it can be tested on its own; the launcher uses Dispatcher.
template <typename Service>
class BasicDispatcher {
 public:
  using Spec = BasicCommandSpec<Service>;
  // Hands out the shared service once the setup hook registered it (null before).
  using Provider = std::function<std::shared_ptr<Service>()>;

  BasicDispatcher(boost::asio::any_io_executor executor, Provider provider)
      : executor_(std::move(executor)), provider_(std::move(provider)) {}

  // Takes the command table in place of any earlier one. A table with faults is refused whole
  // (see command_table_problems): the error names them and the dispatcher keeps answering
  // nothing; a debug build stops right here, at start-up.
  Status load(std::vector<Spec> table) {
    auto problems = command_table_problems(table);
    if (!problems.empty()) {
      std::string text = "命令表有误：";
      for (const auto& p : problems) text += "\n" + p;
#ifndef NDEBUG
      std::fprintf(stderr, "%s\n", text.c_str());
      std::abort();
#endif
      return app_error_owned(code::kInvalidInput, std::move(text));
    }
    Commands commands;
    for (auto& spec : table) {
      auto name = spec.name;
      commands.emplace(std::move(name), std::make_shared<const Spec>(std::move(spec)));
    }
    std::unique_lock lock(mu_);
    commands_ = std::move(commands);
    return {};
  }

  // Takes the request when its name is in the table (true); answers false otherwise, and the
  // shell then rejects the call with not_found_text(name). Never waits for the command. The
  // dispatcher must outlive the tasks it started.
  bool invoke_handler(CommandRequest request) {
    std::shared_ptr<const Spec> spec;
    {
      std::shared_lock lock(mu_);
      auto it = commands_.find(request.name);
      if (it == commands_.end()) return false;
      spec = it->second;
    }
    boost::asio::post(executor_, [this, spec, req = std::move(request)]() mutable {
      run(*spec, std::move(req));
    });
    return true;
  }

  static std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
  }

 private:
  using Commands = std::map<std::string, std::shared_ptr<const Spec>, std::less<>>;

  void run(const Spec& spec, CommandRequest request) {
    auto reply = [&](CommandReply r) {
      if (request.respond) request.respond(std::move(r));
    };
    auto service = provider_ ? provider_() : nullptr;
    if (!service) return reply({false, json::value(not_managed_text(spec.name))});
    json::object args;
    if (request.args.is_object()) args = request.args.get_object();
    if (auto bad = check_args(spec.name, spec.args, args)) return reply({false, json::value(*bad)});
    reply(answer(spec, *service, std::move(args)));
  }

  // Runs the body. An exception that leaves it is answered as an error, so the page is not left
  // waiting for an answer that never comes.
  static CommandReply answer(const Spec& spec, Service& service, json::object args) {
    try {
      Result<json::value> result = spec.run(service, CommandArgs(spec.name, std::move(args)));
      if (result.ok()) return {true, std::move(result).value()};
      return {false, app_error_json(result.error())};
    } catch (...) {
      log_command_fault(service, command_fault_line(spec.name, std::current_exception()));
      return {false, app_error_json(command_fault_error())};
    }
  }

  boost::asio::any_io_executor executor_;
  Provider provider_;
  mutable std::shared_mutex mu_;
  Commands commands_;
};

using CommandFn = BasicCommandFn<LauncherService>;
using CommandSpec = BasicCommandSpec<LauncherService>;
using Dispatcher = BasicDispatcher<LauncherService>;

}  // namespace qiro
