/*
 * Builds the diagnosis report as a fixed sequence of checks that share one RunState. The site
 * check records whether the site answered, the login check keeps the user for the balance check,
 * and the config check keeps the model summary and configured key for the key check.
 * run_diagnose_checks fixes that order, because each later check reads what an earlier one wrote.
 * Every check turns its outcome into one DiagnoseItem rather than an error, so a failing step
 * becomes a line in the report instead of ending the run.
 */
#include "commands/diagnose.h"

#include "base/quota_text.h"
#include "base/text.h"
#include "config/codex_config.h"
#include "models/model_class.h"
#include "net/http_client.h"
#include "net/url_rules.h"
#include "service/codex_state.h"
#include "service/site_status_cache.h"
#include "site/account.h"
#include "site/site_tokens.h"
#include "site/status_cache.h"

#include <algorithm>
#include <optional>

namespace qiro {

namespace {

// Detail for checks skipped because the site check failed; both the login and key checks use it.
constexpr std::string_view kSiteUnreachable = "无法连接网站，暂未检查";

DiagnoseItem item(std::string_view key, std::string_view title, DiagnoseStatus status,
                  std::string detail) {
  return DiagnoseItem{std::string(key), std::string(title), status, std::move(detail)};
}

// What the checks hand on to the later ones.
struct RunState {
  bool site_reachable = false;
  std::optional<UserSelf> user;  // set by a working log-in check
  CodexConfigSummary summary;
  std::optional<std::string> configured_key;
};

DiagnoseItem check_site(const SiteContext& site, const DiagnoseDeps& deps, RunState& run) {
  // A test hands in its own clock through deps.now; without one the steady clock times the
  // request.
  auto now = deps.now ? deps.now : [] { return std::chrono::steady_clock::now(); };
  const auto start = now();
  auto status = fetch_site_status(site);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
  // A duration below zero, which a test clock can produce, is reported as 0 ms rather than
  // wrapping to a huge unsigned value.
  const std::uint64_t t = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  if (!status.ok()) {
    run.site_reachable = false;
    return item("site", "连接网站", DiagnoseStatus::Fail, status.error().message);
  }
  run.site_reachable = true;
  // The bound is inclusive: 1500 ms is reported Ok, and 1501 ms is reported Warn as slow.
  if (t <= kDiagnoseSlowMs) {
    return item("site", "连接网站", DiagnoseStatus::Ok, "正常（" + std::to_string(t) + " ms）");
  }
  return item("site", "连接网站", DiagnoseStatus::Warn, "连接较慢（" + std::to_string(t) + " ms）");
}

DiagnoseItem check_login(const SiteContext& site, RunState& run) {
  const auto& session = site.session;
  // A missing session is reported before reachability is looked at, so a logged-out user sees Warn
  // even when the site is down.
  if (!session) return item("login", "登录状态", DiagnoseStatus::Warn, "未登录");
  if (!run.site_reachable) {
    return item("login", "登录状态", DiagnoseStatus::Skip, std::string(kSiteUnreachable));
  }
  // The session is only reported on here, never cleared: the diagnosis changes nothing.
  auto user = fetch_user_self(site, *session);
  if (!user.ok()) {
    // Only an unauthorized answer means the login has expired (Fail); any other error is reported
    // as Warn with its own message.
    if (user.error().code == code::kUnauthorized) {
      return item("login", "登录状态", DiagnoseStatus::Fail, "登录已失效，请重新登录。");
    }
    return item("login", "登录状态", DiagnoseStatus::Warn, user.error().message);
  }
  run.user = std::move(user).value();
  return item("login", "登录状态", DiagnoseStatus::Ok, "已登录");
}

// Runs only for a user from a working log-in check; a quota amount of zero or below becomes Fail
// with a top-up hint.
DiagnoseItem check_balance(LauncherService& service, const UserSelf& user) {
  auto status = cached_site_status(service, false);
  if (!status.ok()) return item("balance", "账户余额", DiagnoseStatus::Skip, "暂时无法读取");
  QuotaText q = quota_text(*status, user.quota);
  if (q.amount <= 0) {
    return item("balance", "账户余额", DiagnoseStatus::Fail, "余额 " + q.text + "，请先充值");
  }
  return item("balance", "账户余额", DiagnoseStatus::Ok, q.text);
}

DiagnoseItem check_codex(LauncherService& service, const DiagnoseDeps& deps) {
  CodexAppInfo app = find_codex_app(service, deps.codex);
  if (!app.found) {
    return item("codex", "Codex 桌面版", DiagnoseStatus::Fail,
                "未找到。请先安装，或在“安装与更新”中手动选择位置");
  }
  if (app.version && !app.version->empty()) {
    return item("codex", "Codex 桌面版", DiagnoseStatus::Ok, "已安装（版本 " + *app.version + "）");
  }
  return item("codex", "Codex 桌面版", DiagnoseStatus::Ok, "已安装");
}

DiagnoseItem check_config(LauncherService& service, const DiagnoseDeps& deps, RunState& run) {
  const auto& home = service.paths().codex_home;
  run.summary = read_codex_config_summary(home);
  // The key is kept only when the config text can be read; otherwise configured_key stays empty
  // and check_key skips.
  if (auto text = read_config_text(home / kConfigFileName); text.ok()) {
    run.configured_key = configured_api_key(text->text);
  }
  const auto& s = run.summary;
  if (s.error) {
    return item("config", "Codex 配置", DiagnoseStatus::Fail,
                "配置文件无法读取，执行一键配置可自动修复。" + *s.error);
  }
  if (!s.ours)
    return item("config", "Codex 配置", DiagnoseStatus::Warn, "尚未配置，请执行一键配置");
  const std::string model = s.model.value_or("");
  // The model as the details show it; the checks go by its bytes.
  const std::string shown = shown_text(model);
  // When the config routes through a local bridge on some port, the verdict rests only on whether
  // this site's bridge answers there.
  if (auto port = local_bridge_port(service.origin(), s)) {
    const auto& probe = deps.probe_bridge ? deps.probe_bridge : BridgeProbe(probe_local_bridge);
    if (probe(*port, service.origin())) {
      return item("config", "Codex 配置", DiagnoseStatus::Ok,
                  "已配置（模型 " + shown + "，本机转换运行中）");
    }
    return item("config", "Codex 配置", DiagnoseStatus::Fail,
                "本机转换服务未运行，请重新打开 Qiro。");
  }
  // Without a bridge port, a model that needs the bridge cannot work, so the user is told to run
  // one-click configuration again.
  if (needs_bridge(model)) {
    return item("config", "Codex 配置", DiagnoseStatus::Fail,
                "当前模型 " + shown + " 需通过本机转换使用，请重新执行一键配置。");
  }
  return item("config", "Codex 配置", DiagnoseStatus::Ok, "已配置（模型 " + shown + "）");
}

DiagnoseItem check_key(const SiteContext& site, const RunState& run) {
  // A missing key is checked before reachability, so an unconfigured setup reads "完成配置后检查" even
  // when offline.
  if (!run.configured_key) return item("key", "密钥和模型", DiagnoseStatus::Skip, "完成配置后检查");
  if (!run.site_reachable) {
    return item("key", "密钥和模型", DiagnoseStatus::Skip, std::string(kSiteUnreachable));
  }
  const std::string model = run.summary.model.value_or("");
  const std::string shown = shown_text(model);
  auto probe = probe_api_key(site, *run.configured_key);
  if (probe.ok()) {
    const auto& ids = probe->models;
    // The configured model must match one of the key's model ids byte for byte; the shown text is
    // only used for display.
    if (std::find(ids.begin(), ids.end(), model) != ids.end()) {
      return item("key", "密钥和模型", DiagnoseStatus::Ok, "密钥有效，" + shown + " 可用");
    }
    return item("key", "密钥和模型", DiagnoseStatus::Fail,
                "密钥有效，但当前分组不包含 " + shown + "，请重新配置并更换模型");
  }
  const auto& e = probe.error();
  // Only an invalid or forbidden key gets the hint that one-click configuration repairs it.
  if (e.code == code::kKeyInvalid || e.code == code::kKeyForbidden) {
    return item("key", "密钥和模型", DiagnoseStatus::Fail,
                e.message + " 重新执行一键配置即可修复。");
  }
  return item("key", "密钥和模型", DiagnoseStatus::Fail, e.message);
}

}  // namespace

bool is_own_bridge_info(std::string_view body, std::string_view origin) {
  auto v = parse_json(body);
  if (!v || !v->is_object()) return false;
  const auto& o = v->get_object();
  // Another program on that port, or a bridge of another site, is not this launcher's bridge.
  return member_string(o, "name") == "qiro-bridge" &&
         member_string(o, "upstream") == trim_trailing_slashes(origin);
}

// Both the connect and total timeouts are 2000 ms and the body is capped at 64 KiB, so a stalled
// or noisy port cannot hold up the report.
bool probe_local_bridge(std::uint16_t port, std::string_view origin) {
  HttpClientOptions options;
  options.connect_timeout = kBridgeProbeTimeout;
  options.total_timeout = kBridgeProbeTimeout;
  HttpClient client(options);
  HttpRequest request;
  // Always the loopback address, also when config.toml names localhost; loopback requests never
  // go through a proxy (see no_proxy_list).
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/qiro/bridge";
  request.body_cap = 64 * 1024;
  auto reply = client.send(request);
  return reply.ok() && is_own_bridge_info(reply->body, origin);
}

std::vector<DiagnoseItem> run_diagnose_checks(LauncherService& service, const DiagnoseDeps& deps) {
  // One copy of the session for the whole run, taken under the state lock.
  SiteContext site = service.site_context();
  RunState run;
  std::vector<DiagnoseItem> items;
  items.push_back(check_site(site, deps, run));
  items.push_back(check_login(site, run));
  // The balance line is left out entirely, not skipped, when no user was fetched.
  if (run.user) items.push_back(check_balance(service, *run.user));
  items.push_back(check_codex(service, deps));
  items.push_back(check_config(service, deps, run));
  items.push_back(check_key(site, run));
  return items;
}

}  // namespace qiro
