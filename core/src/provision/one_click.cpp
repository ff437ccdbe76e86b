/*
 * Runs the one-click Codex setup in three reported steps, Key, Verify and Config, each sending
 * "provision-progress" events through a Reporter. reported emits Doing before a step and Fail with
 * the error message when it fails. provision_codex emits Done itself, with a note drawn from the
 * step's result. Each step needs the previous one's result: the key feeds the probe, and the
 * probe's model list feeds the catalog written during Config. parse_one_click_input checks the
 * command's JSON input field by field, and its error texts name the expected types.
 */
#include "provision/one_click.h"

#include "base/fs.h"
#include "base/text.h"
#include "config/codex_config.h"
#include "config/codex_edit.h"
#include "models/model_class.h"
#include "provision/model_catalog.h"
#include "site/groups_models.h"

#include <algorithm>

namespace qiro {
namespace {

constexpr std::string_view kGroupGone = "所选分组当前不可用，请重新选择。";

// The reader's text for a bad `input`, in the form the shell uses for arguments.
AppError bad_input(std::string detail) {
  return app_error_owned(code::kInvalidInput,
                         "invalid args `input` for command `one_click`: " + std::move(detail));
}

// Describes a JSON value for the error text, quoting its literal: 5 gives "integer `5`", and "x"
// gives string "x" with its JSON quotes.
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

// Turns each step report into one "provision-progress" event on the borrowed sink, which must
// outlive the Reporter.
class Reporter {
 public:
  explicit Reporter(EventSink& events) : events_(events) {}
  void operator()(ProvisionStep step, StepState state, std::optional<std::string> note = {}) {
    events_.emit(kProvisionProgressEvent,
                 record_json(ProvisionProgress{step, state, std::move(note)}));
  }

 private:
  EventSink& events_;
};

// Runs one reported step: doing, then done with the note it answers, or fail with the message.
template <typename F>
auto reported(Reporter& report, ProvisionStep step, F&& body) -> decltype(body()) {
  // Done is not sent here, because its note depends on the result and the caller writes it.
  report(step, StepState::Doing);
  auto r = body();
  if (!r.ok()) report(step, StepState::Fail, r.error().message);
  return r;
}

// Checked in order, so a rebuilt config reports only the rebuild even though it was also backed
// up.
std::string_view config_note(const ConfigWriteOutcome& o) {
  if (o.rebuilt) return "原配置无法读取，已备份并重建";
  if (o.backup_dir) return "已备份原配置";
  if (o.changed) return "已写入";
  return "无需改动";
}

// xhigh is kept only for native GPT models; for any other model it becomes high, and every other
// effort is passed through.
ReasoningEffort effort_for_file(ReasoningEffort effort, std::string_view model) {
  if (effort == ReasoningEffort::XHigh && !is_native_gpt_model(model)) {
    return ReasoningEffort::High;
  }
  return effort;
}

}  // namespace

// Fields are checked in the order group, model, effort, chinese, and the first problem is the one
// reported; fields not named here are ignored.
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
  // An unknown effort string is reported with its JSON literal and the four accepted values.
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

Result<ProvisionOutcome> provision_codex(const ProvisionContext& ctx, const OneClickInput& input,
                                         const ProvisionPlan& plan) {
  const Paths& paths = ctx.paths;
  const Session& session = ctx.session;
  // Runs before the Reporter exists, so a bad Codex home fails without any progress event.
  QIRO_TRY(guard_codex_home(paths));

  Reporter report(ctx.events);
  QIRO_ASSIGN(ProvisionedKey provisioned,
              reported(report, ProvisionStep::Key, [&]() -> Result<ProvisionedKey> {
                QIRO_ASSIGN(auto groups, fetch_groups(ctx.site, session));
                bool offered = std::any_of(groups.begin(), groups.end(), [&](const GroupChoice& g) {
                  return g.name == input.group;
                });
                // Checking the group inside the Key step makes a group that has gone show as a
                // failed Key step.
                if (!offered) return app_error(code::kNotFound, kGroupGone);
                return ensure_api_key(ctx.site, session, input.group, ctx.secrets, ctx.clock);
              }));
  // The note tells whether the key was created now or reused.
  report(ProvisionStep::Key, StepState::Done, provisioned.created ? "已创建" : "已复用");

  QIRO_ASSIGN(
      KeyProbe probe, reported(report, ProvisionStep::Verify, [&]() -> Result<KeyProbe> {
        QIRO_ASSIGN(KeyProbe p, provisioned.probe
                                    ? Result<KeyProbe>(*provisioned.probe)
                                    : verify_api_key(ctx.site, provisioned.key.key, ctx.sleep));
        if (std::find(p.models.begin(), p.models.end(), input.model) == p.models.end()) {
          return app_error_owned(
              code::kModelUnavailable,
              "所选分组不包含模型 " + shown_text(input.model) + "，请更换模型或分组。");
        }
        // Checked after the model, so a model missing from the key is reported before a bridge
        // that is not running.
        if (plan.via_bridge && !plan.bridge_url) {
          return app_error_owned(code::kModelUnavailable,
                                 "本机转换服务未启动，暂时无法在 Codex 中使用 " +
                                     shown_text(input.model) + "。请重新打开 Qiro 后重试。");
        }
        return p;
      }));
  // The reported time is the probe's own measurement, in milliseconds.
  report(ProvisionStep::Verify, StepState::Done, std::to_string(probe.millis) + " ms");

  QIRO_ASSIGN(ConfigWriteOutcome outcome,
              reported(report, ProvisionStep::Config, [&]() -> Result<ConfigWriteOutcome> {
                // The catalog is Codex's file too: in sandbox mode it stays inside the sandbox.
                QIRO_TRY(guard_sandbox_write(paths, paths.codex_home / kModelCatalogFile));
                CodexConfigInput config;
                // Through the bridge, Codex talks to the local bridge URL; otherwise it talks to
                // the site's /v1 endpoint.
                config.base_url = plan.via_bridge ? *plan.bridge_url : ctx.site.origin + "/v1";
                config.key = provisioned.key.key;
                config.model = input.model;
                // May be no path, when the catalog could not be written; the config is then
                // written without a catalog path.
                config.catalog_path = write_model_catalog(plan.engine_models, paths, probe.models,
                                                          input.model, plan.via_bridge);
                config.chinese = input.chinese;
                config.effort = effort_for_file(input.effort, input.model);
                return apply_codex_config(paths, config);
              }));
  report(ProvisionStep::Config, StepState::Done, std::string(config_note(outcome)));
  return ProvisionOutcome{std::move(provisioned), std::move(outcome)};
}

}  // namespace qiro
