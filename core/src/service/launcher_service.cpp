#include "service/launcher_service.h"

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/url_rules.h"
#include "service/site_status_cache.h"
#include "service/state_view.h"

#include <boost/asio/post.hpp>

namespace qiro {

using namespace std::chrono_literals;

std::string launcher_user_agent(std::string_view version) {
  return "QiroRirudEzuvidiz/" + std::string(version);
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
  s->state_.persisted = load_launcher_state(s->paths_).state;
  if (!config.secret_store) {
    config.secret_store =
        std::make_shared<FileSecretStore>(s->paths_.app_home / "secrets", write_root(s->paths_));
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
  s->program_path_ = config.program_path;
  s->version_ = std::move(config.version);
  s->package_dirs_ = std::move(config.package_dirs);
  s->codex_app_override_ = std::move(config.codex_app_override);
  s->package_mirror_ = std::move(config.package_mirror);
  s->tools_ = std::move(config.tools);

  s->events_ = deps.events ? std::move(deps.events) : std::make_shared<NullEventSink>();
  s->clock_ = deps.clock ? std::move(deps.clock) : std::make_shared<SystemClock>();
  s->opener_ = deps.opener ? std::move(deps.opener) : std::make_shared<SystemOpener>();
  s->dialogs_ = deps.dialogs ? std::move(deps.dialogs) : std::make_shared<NoDialogService>();
  s->io_ = deps.io;
  s->sync_tray_ = std::move(deps.sync_tray);
  s->restart_app_ = std::move(deps.restart_app);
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
  return save_launcher_state(paths_, state_.persisted);
}

SiteContext LauncherService::site_context() {
  return SiteContext{origin_, user_agent_, *site_client_,
                     with_state([](ServiceState& st) { return st.session; }),
                     [this] { return site_status_or_default(*this); }};
}

void LauncherService::notify_state_changed() {
  emit_state_changed(*this, build_state_view(*this));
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
