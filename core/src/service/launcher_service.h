#pragma once
// The one shared service behind every command, the bridge and the background tasks. Immutable
// settings are plain members; everything that changes lives in ServiceState behind the service's
// own lock, reached only through the named operations below, and a few small values are atomics
// or caches with locks of their own.
//
// Lock rule: each operation takes the lock briefly and never holds it across a network call, a
// timer wait or a call into another subsystem.

#include "base/app_error.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/secret_store.h"
#include "base/site_status.h"
#include "bridge/server.h"
#include "codex/release_manifest.h"
#include "codex/self_update.h"
#include "net/http_client.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "service/events.h"
#include "service/page_caches.h"
#include "service/service_config.h"
#include "service/state_file.h"
#include "site/site_context.h"
#include "site/site_types.h"
#include "site/status_page.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qiro {

struct CachedUser {
  UserSelf user;
  std::uint64_t synced_at_ms = 0;
};

struct CachedSiteStatus {
  SiteStatus status;
  std::chrono::steady_clock::time_point stored_at;
};

// All mutable shared state, behind the service's lock.
struct ServiceState {
  LineStatus line;
  LauncherState persisted;
  std::optional<Session> session;
  std::optional<std::string> pending_login;  // second-factor cookie, memory only
  std::optional<CachedSiteStatus> site_status;
  std::optional<CachedUser> user;
  // The bridge restarted on a new port but config.toml could not be repointed at it.
  std::optional<AppError> bridge_repoint_error;
};

// What the runtime lends the service: where background work runs, the event channel and time.
struct ServiceDeps {
  std::shared_ptr<EventSink> events;   // default: drops events
  std::shared_ptr<const Clock> clock;  // default: the system clock
  // Executor for blocking background work (refreshes). Without one, background work runs
  // inline on the caller's thread.
  boost::asio::any_io_executor tasks;
  // Opens web pages and folders in the desktop (default: the system opener).
  std::shared_ptr<Opener> opener;
  // The desktop's file-open panel (default: none, every request is refused).
  std::shared_ptr<DialogService> dialogs;
  // The io_context the local bridge serves on. Without one the bridge cannot be started.
  boost::asio::any_io_executor io;
  // Shows or hides the tray icon to match whether the bridge serves Codex (the shell's).
  std::function<void()> sync_tray;
  // Ends this process and starts the program at the path anew (the shell's, after an update).
  std::function<void(const std::filesystem::path&)> restart_app;
  // The owner's stop (the runtime's, requested when the launcher quits): every transfer of the
  // service's HTTP clients then ends at once. Default: never requested.
  std::stop_token stop;
};

class LauncherService : public std::enable_shared_from_this<LauncherService> {
 public:
  // Builds the service: checks and normalises the origin, builds both HTTP clients, loads
  // state.json and restores the stored session. Writes no file.
  static Result<std::shared_ptr<LauncherService>> create(ServiceConfig config,
                                                         ServiceDeps deps = {});

  LauncherService(const LauncherService&) = delete;
  LauncherService& operator=(const LauncherService&) = delete;

  // Immutable settings.
  const std::string& origin() const { return origin_; }
  const std::string& user_agent() const { return user_agent_; }
  const std::string& version() const { return version_; }
  const Paths& paths() const { return paths_; }
  const std::vector<PackageDir>& package_dirs() const { return package_dirs_; }
  const std::vector<std::uint16_t>& bridge_ports() const { return bridge_ports_; }
  const std::optional<std::string>& status_url() const { return status_url_; }
  const std::optional<std::vector<std::filesystem::path>>& codex_app_override() const {
    return codex_app_override_;
  }
  const std::optional<PackageMirror>& package_mirror() const { return package_mirror_; }
  const std::optional<std::string>& release_base() const { return release_base_; }
  const ToolPaths& tools() const { return tools_; }
  const std::filesystem::path& program_path() const { return program_path_; }
  SecretStore& secret_store() const { return *secret_store_; }

  // Site API client: 10 s to connect, 20 s for the whole request, no redirects.
  const HttpClient& site_client() const { return *site_client_; }
  // Release store client: 15 s to connect, 60 s read time-out, at most two allowed redirects.
  const HttpClient& release_client() const { return *release_client_; }
  // The stop both clients were given, for the clients a command builds for itself.
  const std::stop_token& stop_token() const { return stop_; }

  // Set once by the setup hook (trimmed, trailing "/" removed; empty stored as none).
  std::optional<std::string> shop_url() const;
  void set_shop_url(std::optional<std::string> url);

  // The launcher's own update: where it comes from (none when this build has no updater key or
  // the address is not allowed), set once by the setup hook before any command runs, and the
  // update the last check found, under a mutex of its own.
  const std::optional<UpdateSource>& update_source() const { return update_source_; }
  void set_update_source(std::optional<UpdateSource> source) { update_source_ = std::move(source); }
  PendingUpdateSlot& pending_update() const { return pending_update_; }
  // Restarts the launcher from the program at `exe`; without a shell nothing happens.
  void restart_app(const std::filesystem::path& exe) const {
    if (restart_app_) restart_app_(exe);
  }

  // ---- The mutable state. A failed save of state.json is logged (and answered where a Status
  // is); what was changed in memory stays unless said otherwise.

  // A copy of the whole state, taken at once.
  ServiceState snapshot() const;

  std::optional<Session> session() const;
  // The second-factor cookie between the two log-in steps.
  std::optional<std::string> pending_login() const;
  void set_pending_login(std::string cookie);
  // Keeps a fresh log-in (its secret is already stored): the session, and its user in
  // state.json; the old account record and a pending second step go.
  void keep_session(const Session& session, const std::string& username);
  // Ends the session and everything tied to it, its stored secret too.
  void clear_session();
  // The same, only while `used` is still the current session; true when it cleared.
  bool clear_session_if_current(const Session& used);
  // Keeps the account record while `used` is still the current session (a late answer for a
  // session that has since changed is dropped).
  void keep_user_if_current(const Session& used, UserSelf user, std::uint64_t synced_at_ms);

  std::optional<CachedSiteStatus> cached_site_status() const;
  // A fetched site status and the line it measured.
  void keep_site_status(SiteStatus status, std::chrono::steady_clock::time_point stored_at,
                        LineStatus line);
  void set_line(LineStatus line);

  // state.json as it is now.
  LauncherState persisted() const;
  // The user's choice of the Codex app (none: look in the default places); kept only when
  // saved, otherwise the earlier choice stays and the error is answered.
  Status choose_codex_app_path(std::optional<std::string> path);
  // Where an install put the app; kept even when it cannot be saved.
  void record_installed_app_path(std::optional<std::string> path);
  // Codex's configuration changed now (Codex then needs a restart to read it).
  void mark_config_changed();
  // Codex has been restarted: the mark goes.
  void clear_config_changed();
  // A finished one-click setup: the prefs of this account, the applied record (keeping the
  // earlier backup folder when this run made none) and, when the file changed, the mark.
  void record_codex_setup(const Prefs& prefs, Applied applied, bool config_changed);
  // Back to the official login: the applied record goes.
  void forget_codex_setup(bool config_changed);
  void record_claude_setup(ClaudeApplied applied);
  void forget_claude_setup();
  // Adds the ids to the seen announcements and saves the state, on every call; a failed save is
  // logged, not answered.
  void mark_announcements_seen(const std::vector<std::string>& ids);

  void set_bridge_repoint_error(std::optional<AppError> error);

  // The service-status page and the shop as last read, each with a lock of its own.
  StatusPageCache& status_page_cache() const { return status_page_cache_; }
  ShopCache& shop_cache() const { return shop_cache_; }

  // What a site call needs: origin, user agent, the site client, the current session (a copy)
  // and the cached site status; valid while the service lives.
  SiteContext site_context();

  // Builds the state view and sends it as "state-changed".
  void notify_state_changed();

  // Atomics.
  std::atomic<std::uint32_t>& bridge_port() const { return bridge_port_; }
  std::atomic<bool>& download_busy() const { return download_busy_; }
  std::atomic<bool>& download_cancel() const { return download_cancel_; }
  // Set while install_codex runs: one install at a time.
  std::atomic<bool>& install_busy() const { return install_busy_; }

  // The release manifest as last fetched (memory only).
  ReleaseCache& release_cache() const { return release_cache_; }

  EventSink& events() const { return *events_; }
  const Clock& clock() const { return *clock_; }
  Opener& opener() const { return *opener_; }
  DialogService& dialogs() const { return *dialogs_; }

  // The running local bridge (empty at start). Its port is mirrored in bridge_port().
  bridge::BridgeSlot& bridge_slot() const { return *bridge_slot_; }
  const boost::asio::any_io_executor& io_executor() const { return io_; }
  // Brings the tray in line with the bridge; a no-op without a shell.
  void sync_tray() const {
    if (sync_tray_) sync_tray_();
  }

  // Runs `work` on the background executor (or inline without one). The work keeps its own
  // reference to the service. An exception that leaves it goes no further than the log, as a
  // line naming `what` ran (see base/fault.h).
  void spawn(std::string what, std::function<void(LauncherService&)> work);

 private:
  // Tests arrange and inspect the state through it (tests/support/service_state.h).
  friend struct ServiceStateAccess;

  LauncherService() = default;

  std::string origin_;
  std::string user_agent_;
  std::unique_ptr<HttpClient> site_client_;
  Paths paths_;
  std::string version_;
  std::vector<PackageDir> package_dirs_;
  std::unique_ptr<HttpClient> release_client_;
  std::stop_token stop_;
  std::vector<std::uint16_t> bridge_ports_;
  std::optional<std::string> status_url_;
  mutable std::mutex shop_mu_;
  std::optional<std::string> shop_url_;
  std::optional<std::vector<std::filesystem::path>> codex_app_override_;
  std::optional<PackageMirror> package_mirror_;
  std::optional<std::string> release_base_;
  ToolPaths tools_;
  std::filesystem::path program_path_;
  std::shared_ptr<SecretStore> secret_store_;

  // Saves state.json; call with the state lock held.
  Status save_locked();
  void clear_session_locked();

  mutable std::mutex state_mu_;
  ServiceState state_;
  mutable StatusPageCache status_page_cache_;
  mutable ShopCache shop_cache_;

  mutable std::atomic<std::uint32_t> bridge_port_{0};
  mutable std::atomic<bool> download_busy_{false};
  mutable std::atomic<bool> download_cancel_{false};
  mutable std::atomic<bool> install_busy_{false};
  mutable ReleaseCache release_cache_;

  std::shared_ptr<EventSink> events_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<DialogService> dialogs_;
  std::shared_ptr<bridge::BridgeSlot> bridge_slot_ = std::make_shared<bridge::BridgeSlot>();
  boost::asio::any_io_executor io_;
  std::function<void()> sync_tray_;
  std::function<void(const std::filesystem::path&)> restart_app_;
  std::optional<UpdateSource> update_source_;
  mutable PendingUpdateSlot pending_update_;
  boost::asio::any_io_executor tasks_;
};

// "QiroRirudEzuvidiz/" followed by the version.
std::string launcher_user_agent(std::string_view version);

}  // namespace qiro
