/*
 * Runs the one-click setup behind one shared busy flag. run takes the flag, calls run_steps, then
 * notifies listeners, syncs the tray when that hook is set and logs any failure. run_steps opens
 * the logged-in session, probes the engine's model list when the Codex app is found, and starts
 * the bridge for models that need it. It then hands that plan to provision_codex and records the
 * chosen preferences and the applied configuration in the service.
 */
#include "commands/one_click.h"

#include "base/fs.h"
#include "base/log.h"
#include "config/codex_config.h"
#include "models/model_class.h"
#include "service/codex_state.h"
#include "service/session_state.h"
#include "site/session.h"

namespace qiro {
namespace {

constexpr std::string_view kBusy = "一键配置正在进行中，请等这一次完成后再试。";
constexpr std::string_view kNoBridgeStarter = "本机转换服务暂时无法启动。";

class BusyGuard {
 public:
  // exchange(true) returns the old value, so only the caller that found the flag false holds it; a
  // guard that did not get the flag leaves it alone when destroyed.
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

Result<OneClickResult> OneClickRunner::run(LauncherService& service, const OneClickInput& input) {
  BusyGuard busy(busy_);
  // A second run while one is going is refused, and ends like any other failed run.
  Result<OneClickResult> result =
      busy.held() ? run_steps(service, input) : app_error(code::kInvalidInput, kBusy);
  // Listeners and the tray are told after every run, including refused and failed ones.
  service.notify_state_changed();
  if (deps_.sync_tray) deps_.sync_tray(service);
  return log_failure(std::move(result), service.paths(), "一键配置");
}

Result<OneClickResult> OneClickRunner::run_steps(LauncherService& service,
                                                 const OneClickInput& input) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  const Session& session = in.session;
  const Paths& paths = service.paths();

  // The engine's own model list; nothing here stops the run.
  ProvisionPlan plan;
  CodexAppInfo app = find_codex_app(service, deps_.codex);
  // When no app is found, the plan keeps its default engine_models.
  if (app.found) plan.engine_models = probe_engine_models(paths, app, deps_.engine);

  plan.via_bridge = needs_bridge(input.model);
  if (plan.via_bridge) {
    auto summary = read_codex_config_summary(paths.codex_home);
    // The port of a loopback base_url that the launcher wrote earlier, if there is one, is passed
    // as the preferred port.
    auto preferred = local_bridge_port(service.origin(), summary);
    Result<std::string> started = deps_.start_bridge
                                      ? deps_.start_bridge(service, preferred)
                                      : Result<std::string>(app_error(code::kIo, kNoBridgeStarter));
    if (started.ok()) {
      plan.bridge_url = std::move(started).value();
    } else {
      // A bridge that fails to start is only logged, and bridge_url stays unset for
      // provision_codex to act on.
      append_log(paths,
                 "本机转换服务启动失败 [" + started.error().code + "] " + started.error().message);
    }
  }

  ProvisionContext ctx{in.site,         session,          paths,      service.secret_store(),
                       service.clock(), service.events(), deps_.sleep};
  // The site refusing the run's session ends that session only: the user may have logged out and
  // in again while a slow site kept the run waiting.
  QIRO_ASSIGN(ProvisionOutcome done, in.check(provision_codex(ctx, input, plan)));
  const ProvisionedKey& provisioned = done.key;
  const ConfigWriteOutcome& outcome = done.config;

  // The backup path, when the config write made one, is turned into display text once and used in
  // both the record and the result.
  std::optional<std::string> backup_dir;
  if (outcome.backup_dir) backup_dir = path_display_string(*outcome.backup_dir);
  const std::uint64_t now = service.clock().now_millis();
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
  // changed comes from the write outcome. token_id comes from the provisioned key, whether it was
  // created this run or not.
  service.record_codex_setup(Prefs{input.group, input.model, input.effort, input.chinese},
                             std::move(applied), outcome.changed);
  // created tells whether a new key was made during this run.
  return OneClickResult{provisioned.created, backup_dir, plan.via_bridge};
}

}  // namespace qiro
