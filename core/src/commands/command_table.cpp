/*
 * Builds the dispatcher's table of named commands, each tying an argument list to a body that runs
 * against the LauncherService. command wraps any body so that its answer, whether a Result, a
 * Status or a plain value, becomes JSON through reply_json, and it records the answer's shape for
 * the contract check through Answer. The add_ functions append groups of entries, and
 * command_table calls them in a fixed order, moving the one-click and self-test parts of
 * CommandDeps into their groups. load_command_table hands the finished table to the dispatcher,
 * and event_table lists the events with their payload shapes.
 */
#include "commands/command_table.h"

#include "base/json_record.h"
#include "commands/account.h"
#include "commands/api_keys.h"
#include "commands/billing.h"
#include "commands/claude.h"
#include "commands/config.h"
#include "commands/diagnose.h"
#include "commands/groups_models.h"
#include "commands/market.h"
#include "commands/site_pages.h"
#include "commands/update.h"
#include "config/open_targets.h"
#include "service/bridge_control.h"
#include "service/refresh_loop.h"

#include <memory>
#include <type_traits>

namespace qiro {
namespace {

using Args = CommandArgs;
using Svc = LauncherService;

// What a body's answer is written as: the value of a Result, null for a Status or nullptr.
template <typename R>
struct Answer {
  using type = R;
};
// For a Result<T> the shape is T's, so a failure never shows in the shape.
template <typename T>
struct Answer<Result<T>> {
  using type = T;
};
// A Status answers JSON null, so its shape is that of nullptr.
template <>
struct Answer<Status> {
  using type = std::nullptr_t;
};

// An error is passed on unchanged; a success is written through its description.
template <typename T>
Result<json::value> reply_json(Result<T> r) {
  if (!r.ok()) return std::move(r).error();
  return record_json(r.value());
}

// A successful Status is written as null.
inline Result<json::value> reply_json(Status s) {
  if (!s.ok()) return std::move(s).error();
  return json::value(nullptr);
}

// Plain values, such as the nullptr from bodies that answer nothing or a vector like
// codex_packages, are written directly.
template <typename T>
Result<json::value> reply_json(T value) {
  return record_json(value);
}

// One entry of the table. The body answers a Result<T>, a Status or a plain value; the answer
// is written by its description (base/json_record.h), and its shape goes to the contract check.
template <typename Body>
CommandSpec command(std::string name, std::vector<ArgSpec> args, Body body) {
  using Answered = std::invoke_result_t<Body&, Svc&, const Args&>;
  // The body is moved into the wrapper, and the shape pointer comes from the answer type deduced
  // for a call with Svc& and const Args&; a body that cannot be called that way does not compile.
  return CommandSpec{std::move(name), std::move(args),
                     [body = std::move(body)](Svc& s, const Args& a) -> Result<json::value> {
                       return reply_json(body(s, a));
                     },
                     &json_shape<typename Answer<Answered>::type>};
}

// A required argument.
ArgSpec arg(std::string key, ArgType type) {
  return ArgSpec{std::move(key), type};
}

// The third field set to true marks the argument optional.
ArgSpec optional_arg(std::string key, ArgType type) {
  return ArgSpec{std::move(key), type, true};
}

// An argument read as a record by the body's own reader.
template <typename Record>
ArgSpec record_arg(std::string key, ArgType type = ArgType::Object) {
  // Record arguments are required and carry their record's shape, so the contract check sees their
  // fields.
  return ArgSpec{std::move(key), type, false, &json_shape<Record>};
}

std::vector<std::string> string_list(const json::value& v) {
  std::vector<std::string> out;
  // Copies each element's string in array order.
  for (const auto& e : v.get_array()) out.emplace_back(e.get_string());
  return out;
}

void add_account(std::vector<CommandSpec>& t) {
  t.push_back(command("get_state", {}, [](Svc& s, const Args&) { return get_state(s); }));
  t.push_back(command("login", {arg("username", ArgType::String), arg("password", ArgType::String)},
                      [](Svc& s, const Args& a) -> Result<LoginAnswer> {
                        QIRO_ASSIGN(auto kind, login(s, a.str("username"), a.str("password")));
                        return LoginAnswer{kind};
                      }));
  t.push_back(command("login_2fa", {arg("code", ArgType::String)},
                      [](Svc& s, const Args& a) -> Result<LoginAnswer> {
                        QIRO_ASSIGN(auto kind, login_2fa(s, a.str("code")));
                        return LoginAnswer{kind};
                      }));
  // logout answers nothing, so the entry replies with null.
  t.push_back(command("logout", {}, [](Svc& s, const Args&) {
    logout(s);
    return nullptr;
  }));
  t.push_back(
      command("refresh_account", {}, [](Svc& s, const Args&) { return refresh_account(s); }));
}

void add_models(std::vector<CommandSpec>& t) {
  t.push_back(command("list_groups", {}, [](Svc& s, const Args&) { return list_groups(s); }));
  t.push_back(command("list_models", {arg("group", ArgType::String)},
                      [](Svc& s, const Args& a) { return list_models(s, a.str("group")); }));
}

void add_one_click(std::vector<CommandSpec>& t, OneClickDeps deps) {
  // A single runner is shared by every call of this entry, so any state it keeps lasts across
  // one_click calls.
  auto runner = std::make_shared<OneClickRunner>(std::move(deps));
  // The input is declared as Any, so its parsing and its errors come from parse_one_click_input.
  t.push_back(command("one_click", {record_arg<OneClickInput>("input", ArgType::Any)},
                      [runner](Svc& s, const Args& a) -> Result<OneClickResult> {
                        QIRO_ASSIGN(auto input, parse_one_click_input(a.value("input")));
                        return runner->run(s, input);
                      }));
}

void add_codex(std::vector<CommandSpec>& t, const CommandDeps& deps) {
  t.push_back(command("launch_codex", {optional_arg("restart", ArgType::Bool)},
                      [ctl = deps.codex](Svc& s, const Args& a) {
                        return launch_codex(s, a.boolean("restart"), ctl);
                      }));
  t.push_back(command("service_status", {optional_arg("force", ArgType::Bool)},
                      [](Svc& s, const Args& a) { return service_status(s, a.boolean("force")); }));
  t.push_back(
      command("switch_official", {}, [](Svc& s, const Args&) { return switch_official(s); }));
  t.push_back(command("open_config_file", {},
                      [](Svc& s, const Args&) { return open_config_file(s.paths(), s.opener()); }));
  t.push_back(command("open_backups", {},
                      [](Svc& s, const Args&) { return open_backups(s.paths(), s.opener()); }));
  t.push_back(command("open_logs", {},
                      [](Svc& s, const Args&) { return open_logs(s.paths(), s.opener()); }));
  t.push_back(command("open_page", {arg("kind", ArgType::String)},
                      [](Svc& s, const Args& a) { return open_page(s, a.str("kind")); }));
  t.push_back(
      command("choose_codex_app", {}, [](Svc& s, const Args&) { return choose_codex_app(s); }));
  t.push_back(
      command("clear_codex_app", {}, [](Svc& s, const Args&) { return clear_codex_app(s); }));
  t.push_back(command("codex_packages", {}, [](Svc& s, const Args&) { return codex_packages(s); }));
}

void add_install(std::vector<CommandSpec>& t, const CommandDeps& deps) {
  t.push_back(command("release_info", {optional_arg("force", ArgType::Bool)},
                      [options = deps.install](Svc& s, const Args& a) {
                        return release_info(s, a.boolean("force"), options);
                      }));
  t.push_back(
      command("download_codex", {}, [](Svc& s, const Args&) { return download_codex_package(s); }));
  // Cancelling only signals the service's download cancel marker and answers null.
  t.push_back(command("cancel_download", {}, [](Svc& s, const Args&) {
    cancel_download(s.download_cancel());
    return nullptr;
  }));
  t.push_back(command("check_update", {}, [](Svc& s, const Args&) { return check_update(s); }));
  t.push_back(command("install_update", {}, [](Svc& s, const Args&) { return install_update(s); }));
  t.push_back(command("choose_codex_package", {},
                      [](Svc& s, const Args&) { return choose_codex_package(s); }));
  t.push_back(command("install_codex", {arg("path", ArgType::String)},
                      [options = deps.install](Svc& s, const Args& a) {
                        return install_codex_package(s, a.str("path"), options);
                      }));
  t.push_back(command("diagnose", {}, [](Svc& s, const Args&) { return run_diagnose_checks(s); }));
}

void add_site_pages(std::vector<CommandSpec>& t) {
  t.push_back(command("announcements", {}, [](Svc& s, const Args&) { return announcements(s); }));
  t.push_back(command("mark_announcements_seen", {arg("ids", ArgType::StringArray)},
                      [](Svc& s, const Args& a) {
                        mark_announcements_seen(s, string_list(a.value("ids")));
                        return nullptr;
                      }));
  t.push_back(command("communities", {}, [](Svc& s, const Args&) { return communities(s); }));
  t.push_back(command("open_community", {arg("url", ArgType::String)},
                      [](Svc& s, const Args& a) { return open_community(s, a.str("url")); }));
}

void add_billing(std::vector<CommandSpec>& t) {
  t.push_back(command("market", {}, [](Svc& s, const Args&) { return market(s); }));
  t.push_back(command("topup_info", {}, [](Svc& s, const Args&) { return topup_info(s); }));
  t.push_back(command("topup_quote", {arg("amount", ArgType::Integer)},
                      [](Svc& s, const Args& a) -> Result<std::string> {
                        // The amount must read as unsigned; a failed read ends the command before
                        // topup_quote runs.
                        QIRO_ASSIGN(auto amount, a.unsigned_int("amount"));
                        return topup_quote(s, amount);
                      }));
  t.push_back(command("topup_pay",
                      {arg("amount", ArgType::Integer), arg("method", ArgType::String)},
                      [](Svc& s, const Args& a) -> Result<TopupPayResult> {
                        QIRO_ASSIGN(auto amount, a.unsigned_int("amount"));
                        return topup_pay(s, amount, a.str("method"));
                      }));
  t.push_back(command("redeem_code", {arg("code", ArgType::String)},
                      [](Svc& s, const Args& a) { return redeem_code(s, a.str("code")); }));
  t.push_back(command("topup_records", {}, [](Svc& s, const Args&) { return topup_records(s); }));
  t.push_back(command("usage", {arg("todayStart", ArgType::Integer)},
                      [](Svc& s, const Args& a) -> Result<UsageSummary> {
                        QIRO_ASSIGN(auto start, a.unsigned_int("todayStart"));
                        return usage(s, start);
                      }));
  t.push_back(command("usage_logs", {record_arg<LogQuery>("query")},
                      [](Svc& s, const Args& a) { return usage_logs(s, a.value("query")); }));
}

void add_api_keys(std::vector<CommandSpec>& t) {
  // The id and input specs are built once and reused by the entries that take them.
  const ArgSpec id = arg("id", ArgType::Integer);
  const ArgSpec input = record_arg<ApiKeyInput>("input");
  t.push_back(command("api_keys", {}, [](Svc& s, const Args&) { return api_keys(s); }));
  t.push_back(
      command("api_key_create", {input}, [](Svc& s, const Args& a) -> Result<std::uint32_t> {
        // The reader gets the command name along with the input, so create and update share one
        // reader.
        QIRO_ASSIGN(auto in, read_api_key_input(a.value("input"), a.command()));
        return api_key_create(s, in);
      }));
  // A Status body replies null on success.
  t.push_back(command("api_key_update", {id, input}, [](Svc& s, const Args& a) -> Status {
    QIRO_ASSIGN(auto key, a.unsigned_int("id"));
    QIRO_ASSIGN(auto in, read_api_key_input(a.value("input"), a.command()));
    return api_key_update(s, key, in);
  }));
  t.push_back(command("api_key_models", {arg("group", ArgType::String)},
                      [](Svc& s, const Args& a) { return api_key_models(s, a.str("group")); }));
  t.push_back(command("currency", {}, [](Svc& s, const Args&) { return currency(s); }));
  t.push_back(command("api_key_set_enabled", {id, arg("enabled", ArgType::Bool)},
                      [](Svc& s, const Args& a) -> Status {
                        QIRO_ASSIGN(auto key, a.unsigned_int("id"));
                        return api_key_set_enabled(s, key, a.boolean("enabled"));
                      }));
  t.push_back(command("api_key_delete", {id}, [](Svc& s, const Args& a) -> Status {
    QIRO_ASSIGN(auto key, a.unsigned_int("id"));
    return api_key_delete(s, key);
  }));
  // The revealed key is the reply itself.
  t.push_back(command("api_key_reveal", {id}, [](Svc& s, const Args& a) -> Result<std::string> {
    QIRO_ASSIGN(auto key, a.unsigned_int("id"));
    return api_key_reveal(s, key);
  }));
}

void add_shop(std::vector<CommandSpec>& t) {
  t.push_back(command("shop", {optional_arg("force", ArgType::Bool)},
                      [](Svc& s, const Args& a) { return shop(s, a.boolean("force")); }));
  t.push_back(command("open_shop", {optional_arg("slug", ArgType::String)},
                      [](Svc& s, const Args& a) { return open_shop(s, a.opt_str("slug")); }));
}

void add_claude(std::vector<CommandSpec>& t) {
  t.push_back(command("claude_status", {}, [](Svc& s, const Args&) { return claude_status(s); }));
  t.push_back(command("claude_models", {arg("group", ArgType::String)},
                      [](Svc& s, const Args& a) { return claude_models(s, a.str("group")); }));
  t.push_back(command(
      "claude_setup", {arg("group", ArgType::String), arg("model", ArgType::String)},
      [](Svc& s, const Args& a) { return claude_setup(s, a.str("group"), a.str("model")); }));
  t.push_back(command("claude_remove", {}, [](Svc& s, const Args&) { return claude_remove(s); }));
}

// Without hooks there is no self-test plan and no report is kept.
void add_selftest(std::vector<CommandSpec>& t, SelfTestHooks hooks) {
  // The plan hook is moved into the entry; when it is absent the command answers null instead of
  // failing.
  t.push_back(command("selftest_plan", {}, [plan = std::move(hooks.plan)](Svc&, const Args&) {
    return plan ? plan() : Result<json::value>(json::value(nullptr));
  }));
  t.push_back(command("selftest_report", {arg("line", ArgType::String)},
                      [report = std::move(hooks.report)](Svc&, const Args& a) {
                        // Same as the plan: an absent report hook answers null.
                        return report ? report(a) : Result<json::value>(json::value(nullptr));
                      }));
}

}  // namespace

// The one-click deps bind the bridge start and the tray sync to the launcher's own functions.
OneClickDeps launcher_one_click_deps() {
  OneClickDeps deps;
  deps.start_bridge = [](Svc& s, std::optional<std::uint16_t> preferred) {
    return start_bridge(s, preferred);
  };
  deps.sync_tray = [](Svc& s) { s.sync_tray(); };
  return deps;
}

// The one-click and self-test parts of deps are moved out, while add_codex and add_install read
// only its codex and install members, so the moves do not disturb them.
std::vector<CommandSpec> command_table(CommandDeps deps) {
  std::vector<CommandSpec> t;
  add_account(t);
  add_models(t);
  add_one_click(t, std::move(deps.one_click));
  add_codex(t, deps);
  add_install(t, deps);
  add_site_pages(t);
  add_billing(t);
  add_api_keys(t);
  add_shop(t);
  add_claude(t);
  add_selftest(t, std::move(deps.selftest));
  return t;
}

// Each event name is paired with the shape of its payload for the contract check.
std::vector<EventSpec> event_table() {
  return {{kStateChangedEvent, &json_shape<StateView>},
          {kProvisionProgressEvent, &json_shape<ProvisionProgress>},
          {kInstallProgressEvent, &json_shape<InstallProgress>},
          {kDownloadProgressEvent, &json_shape<DownloadProgress>},
          {kUpdateProgressEvent, &json_shape<UpdateProgress>}};
}

// The table is built fresh on each load, and the dispatcher's load status is the result.
Status load_command_table(Dispatcher& dispatcher, CommandDeps deps) {
  return dispatcher.load(command_table(std::move(deps)));
}

}  // namespace qiro
