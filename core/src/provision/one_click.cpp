#include "provision/one_click.h"

#include "base/fs.h"
#include "base/log.h"
#include "config/codex_config.h"
#include "config/codex_edit.h"
#include "models/model_class.h"
#include "provision/model_catalog.h"
#include "service/launcher_service.h"
#include "service/state_view.h"
#include "site/groups_models.h"
#include "site/session.h"
#include "site/site_request.h"

#include <algorithm>

namespace qiro {
namespace {

constexpr std::string_view kGroupGone = "所选分组当前不可用，请重新选择。";
constexpr std::string_view kBusy = "一键配置正在进行中，请等这一次完成后再试。";
constexpr std::string_view kNoBridgeStarter = "本机转换服务暂时无法启动。";

std::string_view step_str(ProvisionStep s) {
  switch (s) {
    case ProvisionStep::Key:
      return "key";
    case ProvisionStep::Verify:
      return "verify";
    case ProvisionStep::Config:
      return "config";
  }
  return "key";
}

// The reader's text for a bad `input`, in the form the shell uses for arguments.
AppError bad_input(std::string detail) {
  return app_error_owned(code::kInvalidInput,
                         "invalid args `input` for command `one_click`: " + std::move(detail));
}

std::string json_kind(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case json::kind::int64:
    case json::kind::uint64:
      return "integer `" + to_json(v) + "`";
    case json::kind::double_:
      return "floating point `" + to_json(v) + "`";
    case json::kind::string:
      return "string " + to_json(v);
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

class Reporter {
 public:
  explicit Reporter(LauncherService& service) : service_(service) {}
  void operator()(ProvisionStep step, StepState state, std::optional<std::string> note = {}) {
    service_.events().emit("provision-progress", provision_progress_json(step, state, note));
  }

 private:
  LauncherService& service_;
};

// Runs one reported step: doing, then done with the note it answers, or fail with the message.
template <typename F>
auto reported(Reporter& report, ProvisionStep step, F&& body) -> decltype(body()) {
  report(step, StepState::Doing);
  auto r = body();
  if (!r.ok()) report(step, StepState::Fail, r.error().message);
  return r;
}

std::string_view config_note(const ConfigWriteOutcome& o) {
  if (o.rebuilt) return "原配置无法读取，已备份并重建";
  if (o.backup_dir) return "已备份原配置";
  if (o.changed) return "已写入";
  return "无需改动";
}

ReasoningEffort effort_for_file(ReasoningEffort effort, std::string_view model) {
  if (effort == ReasoningEffort::XHigh && !is_native_gpt_model(model)) {
    return ReasoningEffort::High;
  }
  return effort;
}

class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~BusyGuard() {
    if (held_) flag_.store(false);
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

}  // namespace

Result<OneClickInput> parse_one_click_input(const json::value& v) {
  if (!v.is_object())
    return bad_input("invalid type: " + json_kind(v) + ", expected struct OneClickInput");
  const auto& o = v.get_object();
  OneClickInput in;
  auto text = [&](std::string_view key, std::string& out) -> Status {
    const json::value* m = find_member(o, key);
    if (!m) return bad_input("missing field `" + std::string(key) + "`");
    if (!m->is_string()) return bad_input("invalid type: " + json_kind(*m) + ", expected a string");
    out = std::string(m->get_string());
    return {};
  };
  QIRO_TRY(text("group", in.group));
  QIRO_TRY(text("model", in.model));
  const json::value* effort = find_member(o, "effort");
  if (!effort) return bad_input("missing field `effort`");
  if (!effort->is_string()) {
    return bad_input("invalid type: " + json_kind(*effort) + ", expected a string");
  }
  auto parsed = effort_from_str(effort->get_string());
  if (!parsed.ok()) {
    return bad_input("unknown variant " + to_json(*effort) +
                     ", expected one of `low`, `medium`, `high`, `xhigh`");
  }
  in.effort = *parsed;
  const json::value* chinese = find_member(o, "chinese");
  if (!chinese) return bad_input("missing field `chinese`");
  if (!chinese->is_bool()) {
    return bad_input("invalid type: " + json_kind(*chinese) + ", expected a boolean");
  }
  in.chinese = chinese->get_bool();
  return in;
}

json::object one_click_result_json(const OneClickResult& r) {
  json::object o;
  o["createdKey"] = r.created_key;
  if (r.backup_dir) {
    o["backupDir"] = *r.backup_dir;
  } else {
    o["backupDir"] = nullptr;
  }
  o["viaBridge"] = r.via_bridge;
  return o;
}

json::object provision_progress_json(ProvisionStep step, StepState state,
                                     const std::optional<std::string>& note) {
  json::object o;
  o["step"] = step_str(step);
  o["state"] = step_state_str(state);
  if (note) {
    o["note"] = *note;
  } else {
    o["note"] = nullptr;
  }
  return o;
}

Result<OneClickResult> OneClickRunner::run(LauncherService& service, const OneClickInput& input) {
  BusyGuard busy(busy_);
  // A second run while one is going is refused, and ends like any other failed run.
  Result<OneClickResult> result =
      busy.held() ? run_steps(service, input) : app_error(code::kInvalidInput, kBusy);
  if (!result.ok() && result.error().code == code::kUnauthorized) clear_session(service);
  emit_state_changed(service, build_state_view(service));
  if (deps_.sync_tray) deps_.sync_tray(service);
  return log_failure(std::move(result), service.paths().app_home, "一键配置");
}

Result<OneClickResult> OneClickRunner::run_steps(LauncherService& service,
                                                 const OneClickInput& input) {
  QIRO_ASSIGN(Session session, require_login(service));
  const Paths& paths = service.paths();

  // The engine's own model list; nothing here stops the run.
  std::optional<std::string> engine_models;
  CodexAppInfo app = find_codex_app(service, deps_.codex);
  if (app.found) engine_models = probe_engine_models(paths.app_home, app, deps_.engine);

  const bool via_bridge = needs_bridge(input.model);
  std::optional<std::string> bridge_url;
  if (via_bridge) {
    auto summary = read_codex_config_summary(paths.codex_home);
    auto preferred = local_bridge_port(service.origin(), summary);
    Result<std::string> started = deps_.start_bridge
                                      ? deps_.start_bridge(service, preferred)
                                      : Result<std::string>(app_error(code::kIo, kNoBridgeStarter));
    if (started.ok()) {
      bridge_url = std::move(started).value();
    } else {
      append_log(paths.app_home,
                 "本机转换服务启动失败 [" + started.error().code + "] " + started.error().message);
    }
  }

  QIRO_TRY(guard_codex_home(paths));

  Reporter report(service);
  QIRO_ASSIGN(ProvisionedKey provisioned,
              reported(report, ProvisionStep::Key, [&]() -> Result<ProvisionedKey> {
                QIRO_ASSIGN(auto groups, fetch_groups(service, session));
                bool offered = std::any_of(groups.begin(), groups.end(), [&](const GroupChoice& g) {
                  return g.name == input.group;
                });
                if (!offered) return app_error(code::kNotFound, kGroupGone);
                return ensure_api_key(service, session, input.group);
              }));
  report(ProvisionStep::Key, StepState::Done, provisioned.created ? "已创建" : "已复用");

  QIRO_ASSIGN(
      KeyProbe probe, reported(report, ProvisionStep::Verify, [&]() -> Result<KeyProbe> {
        QIRO_ASSIGN(KeyProbe p, provisioned.probe
                                    ? Result<KeyProbe>(*provisioned.probe)
                                    : verify_api_key(service, provisioned.key.key, deps_.sleep));
        if (std::find(p.models.begin(), p.models.end(), input.model) == p.models.end()) {
          return app_error_owned(code::kModelUnavailable,
                                 "所选分组不包含模型 " + input.model + "，请更换模型或分组。");
        }
        if (via_bridge && !bridge_url) {
          return app_error_owned(code::kModelUnavailable,
                                 "本机转换服务未启动，暂时无法在 Codex 中使用 " + input.model +
                                     "。请重新打开 Qiro 后重试。");
        }
        return p;
      }));
  report(ProvisionStep::Verify, StepState::Done, std::to_string(probe.millis) + " ms");

  QIRO_ASSIGN(ConfigWriteOutcome outcome,
              reported(report, ProvisionStep::Config, [&]() -> Result<ConfigWriteOutcome> {
                CodexConfigInput config;
                config.base_url = via_bridge ? *bridge_url : service.origin() + "/v1";
                config.key = provisioned.key.key;
                config.model = input.model;
                config.catalog_path = write_model_catalog(engine_models, paths.codex_home,
                                                          probe.models, input.model, via_bridge);
                config.chinese = input.chinese;
                config.effort = effort_for_file(input.effort, input.model);
                return apply_codex_config(paths, config);
              }));
  report(ProvisionStep::Config, StepState::Done, std::string(config_note(outcome)));

  std::optional<std::string> backup_dir;
  if (outcome.backup_dir) backup_dir = path_display_string(*outcome.backup_dir);
  const std::uint64_t now = service.clock().now_millis();
  service.with_state([&](ServiceState& s) {
    Prefs prefs{input.group, input.model, input.effort, input.chinese};
    prefs_map_insert(s.persisted.prefs, prefs_key(service.origin(), session.user_id), prefs);
    Applied applied;
    applied.origin = service.origin();
    applied.user_id = session.user_id;
    applied.group = input.group;
    applied.model = input.model;
    applied.effort = input.effort;
    applied.chinese = input.chinese;
    applied.token_id = provisioned.key.token_id;
    applied.applied_at = now;
    applied.backup_dir = backup_dir;
    if (!applied.backup_dir && s.persisted.applied) {
      applied.backup_dir = s.persisted.applied->backup_dir;
    }
    s.persisted.applied = std::move(applied);
    if (outcome.changed) s.persisted.config_changed_at = now;
    (void)service.save_state_locked();
  });
  return OneClickResult{provisioned.created, backup_dir, via_bridge};
}

void register_one_click_commands(Dispatcher& dispatcher, OneClickDeps deps) {
  auto runner = std::make_shared<OneClickRunner>(std::move(deps));
  dispatcher.add(
      {"one_click",
       {{"input", ArgType::Any, false}},
       [runner](LauncherService& service, const CommandArgs& args) -> Result<json::value> {
         QIRO_ASSIGN(auto input, parse_one_click_input(args.value("input")));
         QIRO_ASSIGN(auto result, runner->run(service, input));
         return json::value(one_click_result_json(result));
       }});
}

}  // namespace qiro
