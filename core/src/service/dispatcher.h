#pragma once
// The command dispatcher: the front end invokes a command by name with a JSON object of
// arguments; the command runs as a task on the runtime and answers once, with its JSON result
// or the {code, message} of its AppError.

#include "base/app_error.h"
#include "base/json.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <array>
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

// The 54 command names the front end may call.
extern const std::array<std::string_view, 54> kCommandNames;
bool is_command_name(std::string_view name);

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

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Any;
  bool optional = false;  // an optional argument may be missing or null
};

// Arguments after checking: each present key has the declared type.
class CommandArgs {
 public:
  explicit CommandArgs(json::object args) : args_(std::move(args)) {}
  const json::object& raw() const { return args_; }
  bool has(std::string_view key) const;  // present and not null
  std::string str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key, bool fallback = false) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback = 0) const;
  double number(std::string_view key, double fallback = 0) const;
  const json::value& value(std::string_view key) const;

 private:
  json::object args_;
};

template <typename Service>
using BasicCommandFn = std::function<Result<json::value>(Service&, const CommandArgs&)>;

template <typename Service>
struct BasicCommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  BasicCommandFn<Service> run;
};

// Checks the arguments against their declared keys and types; the shell's rejection text when
// they do not fit.
std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const json::object& args);
std::string not_managed_text(std::string_view command);

// Generic over the service type so it can be tested on its own; the launcher uses Dispatcher.
template <typename Service>
class BasicDispatcher {
 public:
  // Hands out the shared service once the setup hook registered it (null before).
  using Provider = std::function<std::shared_ptr<Service>()>;

  BasicDispatcher(boost::asio::any_io_executor executor, Provider provider)
      : executor_(std::move(executor)), provider_(std::move(provider)) {}

  // Registers a command body; the name must be one of kCommandNames. Registering a name again
  // replaces the body.
  void add(BasicCommandSpec<Service> spec) {
    if (!is_command_name(spec.name)) return;
    std::unique_lock lock(mu_);
    auto name = spec.name;
    commands_[name] = std::make_shared<const BasicCommandSpec<Service>>(std::move(spec));
  }

  // Takes the request when its name is known and registered (true); answers false otherwise, and
  // the shell then rejects the call with not_found_text(name). Never waits for the command. The
  // dispatcher must outlive the tasks it started.
  bool invoke_handler(CommandRequest request) {
    if (!is_command_name(request.name)) return false;
    std::shared_ptr<const BasicCommandSpec<Service>> spec;
    {
      std::shared_lock lock(mu_);
      auto it = commands_.find(request.name);
      if (it == commands_.end()) return false;  // not built in this version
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
  void run(const BasicCommandSpec<Service>& spec, CommandRequest request) {
    auto reply = [&](CommandReply r) {
      if (request.respond) request.respond(std::move(r));
    };
    auto service = provider_ ? provider_() : nullptr;
    if (!service) return reply({false, json::value(not_managed_text(spec.name))});
    json::object args;
    if (request.args.is_object()) args = request.args.get_object();
    if (auto bad = check_args(spec.name, spec.args, args)) return reply({false, json::value(*bad)});
    Result<json::value> result = spec.run(*service, CommandArgs(std::move(args)));
    if (result.ok()) return reply({true, std::move(result).value()});
    reply({false, app_error_json(result.error())});
  }

  boost::asio::any_io_executor executor_;
  Provider provider_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const BasicCommandSpec<Service>>, std::less<>> commands_;
};

using CommandFn = BasicCommandFn<LauncherService>;
using CommandSpec = BasicCommandSpec<LauncherService>;
using Dispatcher = BasicDispatcher<LauncherService>;

}  // namespace qiro
