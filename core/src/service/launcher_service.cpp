#include "service/launcher_service.h"

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/url_rules.h"

#include <boost/asio/post.hpp>

namespace qiro {

using namespace std::chrono_literals;

std::string launcher_user_agent(std::string_view version) {
  return "QiroRirudEzuvidiz/" + std::string(version);
}

std::string session_secret_key(std::string_view origin) {
  return "session|" + std::string(origin);
}

std::string session_json_text(const Session& s) {
  json::object o;
  o["cookie"] = s.cookie;
  o["user_id"] = s.user_id;
  return to_json(o);
}

std::optional<Session> parse_session_json(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return std::nullopt;
  Session s;
  if (v->is_object()) {
    const auto& o = v->get_object();
    const auto* cookie = find_member(o, "cookie");
    const auto* user = find_member(o, "user_id");
    if (!cookie || !user) return std::nullopt;
    auto c = get_string(*cookie);
    auto id = get_i64(*user);
    if (!c || !id) return std::nullopt;
    s.cookie = std::move(*c);
    s.user_id = *id;
    return s;
  }
  if (v->is_array() && v->get_array().size() == 2) {
    const auto& a = v->get_array();
    auto c = get_string(a[0]);
    auto id = get_i64(a[1]);
    if (!c || !id) return std::nullopt;
    return Session{std::move(*c), *id};
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> none_if_blank(std::string_view text) {
  auto t = is_valid_utf8(text) ? trim_unicode(text) : trim_ascii(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The stored session, when state.json names a log-in on this very origin.
std::optional<Session> restore_session(SecretStore& store, const LauncherState& state,
                                       const std::string& origin) {
  if (!state.session_user || state.session_user->origin != origin) return std::nullopt;
  auto stored = store.get(session_secret_key(origin));
  if (!stored.ok() || !stored.value()) return std::nullopt;
  return parse_session_json(*stored.value());
}

}  // namespace

Result<std::shared_ptr<LauncherService>> LauncherService::create(ServiceConfig config,
                                                                 ServiceDeps deps) {
  QIRO_ASSIGN(auto origin, normalize_origin(config.origin));
  std::shared_ptr<LauncherService> s(new LauncherService());
  s->origin_ = std::move(origin);

  HttpClientOptions site;
  site.connect_timeout = 10s;
  site.total_timeout = 20s;
  site.max_redirects = 0;
  s->site_client_ = std::make_unique<HttpClient>(site);
  s->user_agent_ = launcher_user_agent(config.version);

  s->paths_ = std::move(config.paths);
  s->state_.persisted = load_launcher_state(s->paths_.app_home).state;
  if (!config.secret_store) {
    config.secret_store = std::make_shared<FileSecretStore>(s->paths_.app_home / "secrets");
  }
  s->secret_store_ = std::move(config.secret_store);
  s->state_.session = restore_session(*s->secret_store_, s->state_.persisted, s->origin_);

  HttpClientOptions release;
  release.connect_timeout = 15s;
  release.read_timeout = 60s;
  release.max_redirects = 2;
  release.allow_redirect = redirect_allowed;
  s->release_client_ = std::make_unique<HttpClient>(release);

  if (s->paths_.sandbox) {
    s->bridge_ports_ = {0};
  } else {
    s->bridge_ports_ = {17861, 17862, 17863, 17864, 17865, 0};
  }
  s->status_url_ = none_if_blank(config.status_url);
  s->release_base_ = config.release_base ? none_if_blank(*config.release_base) : std::nullopt;
  s->version_ = std::move(config.version);
  s->package_dirs_ = std::move(config.package_dirs);
  s->codex_app_override_ = std::move(config.codex_app_override);
  s->package_mirror_ = std::move(config.package_mirror);
  s->tools_ = std::move(config.tools);

  s->events_ = deps.events ? std::move(deps.events) : std::make_shared<NullEventSink>();
  s->clock_ = deps.clock ? std::move(deps.clock) : std::make_shared<SystemClock>();
  s->opener_ = deps.opener ? std::move(deps.opener) : std::make_shared<SystemOpener>();
  s->io_ = deps.io;
  s->sync_tray_ = std::move(deps.sync_tray);
  s->tasks_ = std::move(deps.tasks);
  return s;
}

std::optional<std::string> LauncherService::shop_url() const {
  std::lock_guard lock(shop_mu_);
  return shop_url_;
}

void LauncherService::set_shop_url(std::optional<std::string> url) {
  std::optional<std::string> cleaned;
  if (url) {
    auto t = trim_trailing_slashes(*url);
    if (!t.empty()) cleaned = std::move(t);
  }
  std::lock_guard lock(shop_mu_);
  shop_url_ = std::move(cleaned);
}

Status LauncherService::save_state_locked() {
  return save_launcher_state(paths_.app_home, state_.persisted);
}

void LauncherService::spawn(std::function<void(LauncherService&)> work) {
  auto self = shared_from_this();
  if (!tasks_) {
    work(*self);
    return;
  }
  boost::asio::post(tasks_, [self = std::move(self), work = std::move(work)] { work(*self); });
}

}  // namespace qiro
