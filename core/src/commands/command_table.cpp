#include "commands/command_table.h"

#include "commands/account.h"
#include "commands/api_keys.h"
#include "commands/billing.h"
#include "commands/claude.h"
#include "commands/codex.h"
#include "commands/config.h"
#include "commands/diagnose.h"
#include "commands/groups_models.h"
#include "commands/market.h"
#include "commands/one_click.h"
#include "commands/site_pages.h"
#include "commands/update.h"
#include "config/open_targets.h"
#include "service/bridge_control.h"
#include "service/refresh_loop.h"

#include <memory>

namespace qiro {
namespace {

using Args = CommandArgs;
using Svc = LauncherService;

Result<json::value> null_or_error(Status st) {
  if (!st.ok()) return std::move(st).error();
  return json::value(nullptr);
}

Result<json::value> outcome_json(Result<LoginOutcome> r) {
  if (!r.ok()) return std::move(r).error();
  return login_outcome_json(r.value());
}

void add_account(Dispatcher& d) {
  d.add({"get_state", {}, [](Svc& s, const Args&) -> Result<json::value> { return get_state(s); }});
  d.add({"login",
         {{"username", ArgType::String}, {"password", ArgType::String}},
         [](Svc& s, const Args& a) {
           return outcome_json(login(s, a.str("username"), a.str("password")));
         }});
  d.add({"login_2fa", {{"code", ArgType::String}}, [](Svc& s, const Args& a) {
           return outcome_json(login_2fa(s, a.str("code")));
         }});
  d.add({"logout", {}, [](Svc& s, const Args&) -> Result<json::value> {
           logout(s);
           return json::value(nullptr);
         }});
  d.add({"refresh_account", {}, [](Svc& s, const Args&) -> Result<json::value> {
           return refresh_account(s);
         }});
}

void add_site_pages(Dispatcher& d) {
  d.add({"communities", {}, [](Svc& s, const Args&) -> Result<json::value> {
           return json::value(communities_json(communities(s)));
         }});
  d.add({"open_community",
         {{"url", ArgType::String}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(bool opened, open_community(s, a.str("url")));
           return json::value(opened);
         }});
  d.add({"open_page", {{"kind", ArgType::String}}, [](Svc& s, const Args& a) {
           return null_or_error(open_page(s, a.str("kind")));
         }});
  d.add({"service_status",
         {{"force", ArgType::Bool, true}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto page, service_status(s, a.boolean("force")));
           return json::value(status_page_json(page));
         }});
  d.add({"announcements", {}, [](Svc& s, const Args&) -> Result<json::value> {
           QIRO_ASSIGN(auto items, announcements(s));
           return json::value(std::move(items));
         }});
  d.add({"mark_announcements_seen",
         {{"ids", ArgType::StringArray}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           std::vector<std::string> ids;
           for (const auto& v : a.value("ids").get_array()) ids.emplace_back(v.get_string());
           mark_announcements_seen(s, ids);
           return json::value(nullptr);
         }});
}

}  // namespace

void register_config_commands(Dispatcher& d) {
  d.add({"switch_official", {}, [](Svc& s, const Args&) { return switch_official(s); }});
  d.add({"open_config_file", {}, [](Svc& s, const Args&) {
           return null_or_error(open_config_file(s.paths(), s.opener()));
         }});
  d.add({"open_backups", {}, [](Svc& s, const Args&) {
           return null_or_error(open_backups(s.paths(), s.opener()));
         }});
  d.add({"open_logs", {}, [](Svc& s, const Args&) {
           return null_or_error(open_logs(s.paths(), s.opener()));
         }});
}

namespace {

// A whole number from 0 to 2^64 - 1; the argument check already made it an integer.
Result<std::uint64_t> unsigned_arg(const Args& a, std::string_view key) {
  const json::value& v = a.value(key);
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return app_error_owned(code::kInvalidInput,
                         "参数 " + std::string(key) + " 必须是不小于 0 的整数。");
}

void add_billing(Dispatcher& d) {
  d.add({"topup_info", {}, [](Svc& s, const Args&) { return topup_info(s); }});
  d.add({"topup_quote",
         {{"amount", ArgType::Integer}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(std::uint64_t amount, unsigned_arg(a, "amount"));
           return topup_quote(s, amount);
         }});
  d.add({"topup_pay",
         {{"amount", ArgType::Integer}, {"method", ArgType::String}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(std::uint64_t amount, unsigned_arg(a, "amount"));
           return topup_pay(s, amount, a.str("method"));
         }});
  d.add({"redeem_code", {{"code", ArgType::String}}, [](Svc& s, const Args& a) {
           return redeem_code(s, a.str("code"));
         }});
  d.add({"topup_records", {}, [](Svc& s, const Args&) { return topup_records(s); }});
  d.add({"usage",
         {{"todayStart", ArgType::Integer}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(std::uint64_t start, unsigned_arg(a, "todayStart"));
           return usage(s, start);
         }});
  d.add({"usage_logs", {{"query", ArgType::Object}}, [](Svc& s, const Args& a) {
           return usage_logs(s, a.value("query"));
         }});
  d.add({"shop", {{"force", ArgType::Bool, true}}, [](Svc& s, const Args& a) {
           return shop(s, a.boolean("force"));
         }});
  d.add({"open_shop", {{"slug", ArgType::String, true}}, [](Svc& s, const Args& a) {
           return open_shop(s, a.opt_str("slug"));
         }});
}

void add_models(Dispatcher& d) {
  d.add({"list_groups", {}, [](Svc& s, const Args&) { return list_groups(s); }});
  d.add({"list_models", {{"group", ArgType::String}}, [](Svc& s, const Args& a) {
           return list_models(s, a.str("group"));
         }});
  d.add({"market", {}, [](Svc& s, const Args&) { return market(s); }});
}

}  // namespace

void register_one_click_commands(Dispatcher& d, OneClickDeps deps) {
  auto runner = std::make_shared<OneClickRunner>(std::move(deps));
  d.add({"one_click",
         {{"input", ArgType::Any, false}},
         [runner](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto input, parse_one_click_input(a.value("input")));
           QIRO_ASSIGN(auto result, runner->run(s, input));
           return json::value(one_click_result_json(result));
         }});
}

namespace {

void add_codex(Dispatcher& d, CodexControl ctl) {
  d.add({"launch_codex",
         {{"restart", ArgType::Bool, true}},
         [ctl](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto o, launch_codex(s, a.boolean("restart"), ctl));
           return json::value(launch_outcome_json(o));
         }});
  d.add({"codex_packages", {}, [](Svc& s, const Args&) -> Result<json::value> {
           return codex_packages(s);
         }});
  d.add({"choose_codex_app", {}, [](Svc& s, const Args&) -> Result<json::value> {
           QIRO_ASSIGN(auto view, choose_codex_app(s));
           return state_view_json(view);
         }});
  d.add({"clear_codex_app", {}, [](Svc& s, const Args&) -> Result<json::value> {
           QIRO_ASSIGN(auto view, clear_codex_app(s));
           return state_view_json(view);
         }});
  d.add({"choose_codex_package", {}, [](Svc& s, const Args&) { return choose_codex_package(s); }});
}

// The launcher's own update, and the self-test commands: this build has no test plan and keeps
// no report.
void add_update(Dispatcher& d) {
  d.add({"check_update", {}, [](Svc& s, const Args&) { return check_update(s); }});
  d.add({"install_update", {}, [](Svc& s, const Args&) { return install_update(s); }});
  d.add({"selftest_plan", {}, [](Svc&, const Args&) -> Result<json::value> {
           return json::value(nullptr);
         }});
  d.add({"selftest_report",
         {{"line", ArgType::String}},
         [](Svc&, const Args&) -> Result<json::value> { return json::value(nullptr); }});
}

}  // namespace

namespace {

void add_claude(Dispatcher& d) {
  d.add({"claude_status", {}, [](Svc& s, const Args&) -> Result<json::value> {
           return json::value(claude_status_json(claude_status(s)));
         }});
  d.add({"claude_models", {{"group", ArgType::String}}, [](Svc& s, const Args& a) {
           return claude_models(s, a.str("group"));
         }});
  d.add({"claude_setup",
         {{"group", ArgType::String}, {"model", ArgType::String}},
         [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto r, claude_setup(s, a.str("group"), a.str("model")));
           return json::value(claude_setup_result_json(r));
         }});
  d.add({"claude_remove", {}, [](Svc& s, const Args&) -> Result<json::value> {
           QIRO_ASSIGN(bool changed, claude_remove(s));
           return json::value(changed);
         }});
  d.add({"diagnose", {}, [](Svc& s, const Args&) -> Result<json::value> {
           return json::value(diagnose_items_json(run_diagnose_checks(s)));
         }});
}

}  // namespace

void register_install_commands(Dispatcher& d, InstallCommandOptions options) {
  d.add({"release_info",
         {{"force", ArgType::Bool, true}},
         [options](Svc& s, const Args& a) -> Result<json::value> {
           return release_info(s, a.boolean("force"), options);
         }});
  d.add({"download_codex", {}, [](Svc& s, const Args&) { return download_codex_package(s); }});
  d.add({"cancel_download", {}, [](Svc& s, const Args&) -> Result<json::value> {
           cancel_download(s.download_cancel());
           return json::value(nullptr);
         }});
  d.add({"install_codex", {{"path", ArgType::String}}, [options](Svc& s, const Args& a) {
           return install_codex_package(s, a.str("path"), options);
         }});
}

void register_api_key_commands(Dispatcher& d) {
  // Key ids are unsigned 64-bit integers; anything else is a bad argument, never cast.
  auto id_of = [](const Args& a, std::string_view command) -> Result<std::uint64_t> {
    auto id = get_u64(a.value("id"));
    if (!id) {
      return app_error_owned(code::kInvalidInput, "invalid args `id` for command `" +
                                                      std::string(command) + "`: invalid type");
    }
    return *id;
  };
  const ArgSpec id{"id", ArgType::Integer};
  const ArgSpec input{"input", ArgType::Object};
  d.add({"api_keys", {}, [](Svc& s, const Args&) { return api_keys(s); }});
  d.add({"api_key_create", {input}, [](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto in, read_api_key_input(a.value("input"), "api_key_create"));
           QIRO_ASSIGN(auto n, api_key_create(s, in));
           return json::value(n);
         }});
  d.add({"api_key_update", {id, input}, [id_of](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto key, id_of(a, "api_key_update"));
           QIRO_ASSIGN(auto in, read_api_key_input(a.value("input"), "api_key_update"));
           return null_or_error(api_key_update(s, key, in));
         }});
  d.add({"api_key_models", {{"group", ArgType::String}}, [](Svc& s, const Args& a) {
           return api_key_models(s, a.str("group"));
         }});
  d.add({"currency", {}, [](Svc& s, const Args&) -> Result<json::value> { return currency(s); }});
  d.add({"api_key_set_enabled",
         {id, {"enabled", ArgType::Bool}},
         [id_of](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto key, id_of(a, "api_key_set_enabled"));
           return null_or_error(api_key_set_enabled(s, key, a.boolean("enabled")));
         }});
  d.add({"api_key_delete", {id}, [id_of](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto key, id_of(a, "api_key_delete"));
           return null_or_error(api_key_delete(s, key));
         }});
  d.add({"api_key_reveal", {id}, [id_of](Svc& s, const Args& a) -> Result<json::value> {
           QIRO_ASSIGN(auto key, id_of(a, "api_key_reveal"));
           QIRO_ASSIGN(auto text, api_key_reveal(s, key));
           return json::value(std::move(text));
         }});
}

void register_all_commands(Dispatcher& dispatcher) {
  add_account(dispatcher);
  add_site_pages(dispatcher);
  register_config_commands(dispatcher);
  add_models(dispatcher);
  add_billing(dispatcher);
  register_api_key_commands(dispatcher);
  OneClickDeps one_click;
  one_click.start_bridge = [](Svc& s, std::optional<std::uint16_t> preferred) {
    return start_bridge(s, preferred);
  };
  one_click.sync_tray = [](Svc& s) { s.sync_tray(); };
  register_one_click_commands(dispatcher, std::move(one_click));
  add_codex(dispatcher, {});
  add_claude(dispatcher);
  register_install_commands(dispatcher);
  add_update(dispatcher);
}

}  // namespace qiro
