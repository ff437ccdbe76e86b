/*
 * Implements the shared launcher service object. create builds it once from configuration and
 * injected dependencies. Everything else reads or changes the in-memory ServiceState under
 * state_mu_, and most changes save the persisted part at once. The shop URL has its own mutex. A
 * refresh that finishes late is applied only while the session it used is still the current one.
 */
#include "service/launcher_service.h"

#include "base/fault.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/url_rules.h"
#include "service/site_status_cache.h"
#include "service/state_view.h"
#include "site/announcement_items.h"
#include "site/session.h"

#include <boost/asio/post.hpp>

namespace qiro {

using namespace std::chrono_literals;

std::string launcher_user_agent(std::string_view version) {
  // The version is appended after a slash to the fixed product token.
  return "QiroRirudEzuvidiz/" + std::string(version);
}

namespace {

std::optional<std::string> none_if_blank(std::string_view text) {
  // Invalid UTF-8 is trimmed only of ASCII spaces; text that is blank after trimming becomes no
  // value.
  auto t = is_valid_utf8(text) ? trim_unicode(text) : trim_ascii(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The stored session, when state.json names a log-in on this very origin.
std::optional<Session> restore_session(SecretStore& store, const LauncherState& state,
                                       const std::string& origin) {
  // A log-in saved for another origin is ignored, so switching sites starts logged out.
  if (!state.session_user || state.session_user->origin != origin) return std::nullopt;
  auto stored = store.get(session_secret_key(origin));
  // A store error and a missing entry both mean no session, without failing start-up.
  if (!stored.ok() || !stored.value()) return std::nullopt;
  return parse_session_json(*stored.value());
}

}  // namespace

Result<std::shared_ptr<LauncherService>> LauncherService::create(ServiceConfig config,
                                                                 ServiceDeps deps) {
  // A bad origin fails the whole creation before anything else is built.
  QIRO_ASSIGN(auto origin, normalize_origin(config.origin));
  std::shared_ptr<LauncherService> s(new LauncherService());
  s->origin_ = std::move(origin);
  s->stop_ = deps.stop;

  HttpClientOptions site;
  site.connect_timeout = 10s;
  site.total_timeout = 20s;
  // The site client follows no redirects; the release client below follows up to 2, each passed
  // through redirect_allowed.
  site.max_redirects = 0;
  site.stop = s->stop_;
  s->site_client_ = std::make_unique<HttpClient>(site);
  s->user_agent_ = launcher_user_agent(config.version);

  s->paths_ = std::move(config.paths);
  s->state_.persisted = load_launcher_state(s->paths_).state;
  // With no store injected, secrets go to a file store under app_home/secrets.
  if (!config.secret_store) {
    config.secret_store =
        std::make_shared<FileSecretStore>(s->paths_.app_home / "secrets", write_root(s->paths_));
  }
  s->secret_store_ = std::move(config.secret_store);
  // Needs both the loaded state and the secret store, so it must follow both.
  s->state_.session = restore_session(*s->secret_store_, s->state_.persisted, s->origin_);

  HttpClientOptions release;
  release.connect_timeout = 15s;
  release.read_timeout = 60s;
  release.max_redirects = 2;
  release.allow_redirect = redirect_allowed;
  release.stop = s->stop_;
  s->release_client_ = std::make_unique<HttpClient>(release);

  // In a sandbox only 0 is listed; otherwise the fixed ports 17861 to 17865 come before 0.
  if (s->paths_.sandbox) {
    s->bridge_ports_ = {0};
  } else {
    s->bridge_ports_ = {17861, 17862, 17863, 17864, 17865, 0};
  }
  s->status_url_ = none_if_blank(config.status_url);
  // A release base that is missing or blank both become no value.
  s->release_base_ = config.release_base ? none_if_blank(*config.release_base) : std::nullopt;
  s->program_path_ = config.program_path;
  s->version_ = std::move(config.version);
  s->package_dirs_ = std::move(config.package_dirs);
  s->codex_app_override_ = std::move(config.codex_app_override);
  s->package_mirror_ = std::move(config.package_mirror);
  s->tools_ = std::move(config.tools);

  // Each dependency that was not injected falls back to a default, so the service never holds null
  // for events, clock, opener or dialogs.
  s->events_ = deps.events ? std::move(deps.events) : std::make_shared<NullEventSink>();
  s->clock_ = deps.clock ? std::move(deps.clock) : std::make_shared<SystemClock>();
  s->opener_ = deps.opener ? std::move(deps.opener) : std::make_shared<SystemOpener>();
  s->dialogs_ = deps.dialogs ? std::move(deps.dialogs) : std::make_shared<NoDialogService>();
  s->io_ = deps.io;
  s->sync_tray_ = std::move(deps.sync_tray);
  s->restart_app_ = std::move(deps.restart_app);
  // io and tasks are kept as given; spawn checks tasks_ before it posts.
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

// The caller must hold state_mu_; the name marks that rule.
Status LauncherService::save_locked() {
  return save_launcher_state(paths_, state_.persisted);
}

ServiceState LauncherService::snapshot() const {
  // Returns a copy taken under the lock, so callers read a consistent state without holding it.
  std::lock_guard lock(state_mu_);
  return state_;
}

std::optional<Session> LauncherService::session() const {
  std::lock_guard lock(state_mu_);
  return state_.session;
}

std::optional<std::string> LauncherService::pending_login() const {
  std::lock_guard lock(state_mu_);
  return state_.pending_login;
}

void LauncherService::set_pending_login(std::string cookie) {
  std::lock_guard lock(state_mu_);
  state_.pending_login = std::move(cookie);
}

void LauncherService::keep_session(const Session& session, const std::string& username) {
  std::lock_guard lock(state_mu_);
  // The user's record is stored with this origin so restore_session accepts it next start; the
  // pending log-in and the cached user are dropped, and the next refresh fetches the user again.
  state_.persisted.session_user = SessionUser{origin_, session.user_id, username};
  state_.session = session;
  state_.pending_login.reset();
  state_.user.reset();
  (void)save_locked();
}

void LauncherService::clear_session_locked() {
  state_.session.reset();
  state_.user.reset();
  state_.pending_login.reset();
  // The last user's record stays, so that the log-in form offers the user name again after a
  // log-out or an expired session; it holds no password and no session. Only when the stored
  // session cannot be deleted does the record go too: at the next start it would read that
  // session back in.
  if (!secret_store_->remove(session_secret_key(origin_)).ok()) {
    state_.persisted.session_user.reset();
  }
  (void)save_locked();
}

void LauncherService::clear_session() {
  std::lock_guard lock(state_mu_);
  clear_session_locked();
}

bool LauncherService::clear_session_if_current(const Session& used) {
  std::lock_guard lock(state_mu_);
  // The whole session must match, so a late 401 from an older session does not log out a newer
  // one.
  if (!state_.session || *state_.session != used) return false;
  clear_session_locked();
  return true;
}

void LauncherService::keep_user_if_current(const Session& used, UserSelf user,
                                           std::uint64_t synced_at_ms) {
  std::lock_guard lock(state_mu_);
  // An empty optional never equals a session, so a logged-out state keeps no user.
  if (state_.session == used) state_.user = CachedUser{std::move(user), synced_at_ms};
}

std::optional<CachedSiteStatus> LauncherService::cached_site_status() const {
  std::lock_guard lock(state_mu_);
  return state_.site_status;
}

void LauncherService::keep_site_status(SiteStatus status,
                                       std::chrono::steady_clock::time_point stored_at,
                                       LineStatus line) {
  std::lock_guard lock(state_mu_);
  // The line and the site status are replaced under one lock, so readers see them together.
  state_.line = std::move(line);
  state_.site_status = CachedSiteStatus{std::move(status), stored_at};
}

void LauncherService::set_line(LineStatus line) {
  std::lock_guard lock(state_mu_);
  state_.line = std::move(line);
}

LauncherState LauncherService::persisted() const {
  std::lock_guard lock(state_mu_);
  return state_.persisted;
}

Status LauncherService::choose_codex_app_path(std::optional<std::string> path) {
  std::lock_guard lock(state_mu_);
  // The old choice is kept so that a failed save puts it back, leaving memory and file in step.
  std::optional<std::string> before = std::move(state_.persisted.codex_app_path);
  state_.persisted.codex_app_path = std::move(path);
  Status saved = save_locked();
  if (!saved.ok()) state_.persisted.codex_app_path = std::move(before);
  return saved;
}

void LauncherService::record_installed_app_path(std::optional<std::string> path) {
  std::lock_guard lock(state_mu_);
  state_.persisted.codex_app_path = std::move(path);
  (void)save_locked();
}

void LauncherService::mark_config_changed() {
  // The clock is read before the lock so the lock is not held during that call.
  const std::uint64_t now = clock_->now_millis();
  std::lock_guard lock(state_mu_);
  state_.persisted.config_changed_at = now;
  (void)save_locked();
}

void LauncherService::clear_config_changed() {
  std::lock_guard lock(state_mu_);
  // Already clear means no save is needed.
  if (!state_.persisted.config_changed_at) return;
  state_.persisted.config_changed_at.reset();
  (void)save_locked();
}

void LauncherService::record_codex_setup(const Prefs& prefs, Applied applied, bool config_changed) {
  std::lock_guard lock(state_mu_);
  auto& persisted = state_.persisted;
  // The prefs are filed under origin and user id.
  prefs_map_insert(persisted.prefs, prefs_key(applied.origin, applied.user_id), prefs);
  // A new setup without its own backup keeps the earlier backup folder.
  if (!applied.backup_dir && persisted.applied) applied.backup_dir = persisted.applied->backup_dir;
  // The restart mark takes the setup's own time, not the current clock.
  if (config_changed) persisted.config_changed_at = applied.applied_at;
  persisted.applied = std::move(applied);
  (void)save_locked();
}

void LauncherService::forget_codex_setup(bool config_changed) {
  const std::uint64_t now = clock_->now_millis();
  std::lock_guard lock(state_mu_);
  state_.persisted.applied.reset();
  if (config_changed) state_.persisted.config_changed_at = now;
  (void)save_locked();
}

void LauncherService::record_claude_setup(ClaudeApplied applied) {
  std::lock_guard lock(state_mu_);
  auto& persisted = state_.persisted;
  // Keeps the earlier backup folder, as record_codex_setup does.
  if (!applied.backup_dir && persisted.claude_applied) {
    applied.backup_dir = persisted.claude_applied->backup_dir;
  }
  persisted.claude_applied = std::move(applied);
  (void)save_locked();
}

void LauncherService::forget_claude_setup() {
  std::lock_guard lock(state_mu_);
  state_.persisted.claude_applied.reset();
  (void)save_locked();
}

void LauncherService::mark_announcements_seen(const std::vector<std::string>& ids) {
  std::lock_guard lock(state_mu_);
  (void)mark_seen(state_.persisted.seen_announcements, ids);
  (void)save_locked();  // a failure is logged where the file is written
}

void LauncherService::set_bridge_repoint_error(std::optional<AppError> error) {
  std::lock_guard lock(state_mu_);
  state_.bridge_repoint_error = std::move(error);
}

SiteContext LauncherService::site_context() {
  // The session is copied now; the status lambda captures this and reads the cache each time it is
  // called.
  return SiteContext{origin_, user_agent_, *site_client_, session(),
                     [this] { return site_status_or_default(*this); }};
}

void LauncherService::notify_state_changed() {
  emit_state_changed(*this, build_state_view(*this));
}

void LauncherService::spawn(std::string what, std::function<void(LauncherService&)> work) {
  // Nobody waits on this work: an exception would end the pool's thread, and the launcher.
  auto guarded = [self = shared_from_this(), what = std::move(what), work = std::move(work)] {
    run_guarded(self->paths(), what, [&] { work(*self); });
  };
  // Without a task executor the work runs at once on the calling thread.
  if (!tasks_) {
    guarded();
    return;
  }
  boost::asio::post(tasks_, std::move(guarded));
}

}  // namespace qiro
