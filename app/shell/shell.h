#pragma once
// The native shell: the one window "main" with its web view, the tray, the dialogs, the
// single-instance callback and the delivery of events to the page.

#include "base/paths.h"
#include "commands/dispatcher.h"
#include "service/events.h"
#include "shell/dialogs.h"
#include "shell/service_link.h"
#include "support/app_config.h"
#include "support/session_bus.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qiro::app {

class SingleInstance;
class Tray;

class Shell final : public EventSink {
 public:
  Shell(AppContext context, Paths paths, Dispatcher& dispatcher, ServiceSlot& slot);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // --- main thread --------------------------------------------------------------------
  // Shows the window with the boot view, then makes the web view and opens the page once the
  // boot view's first frame is out; `web_view_made` runs then, from the main loop. The boot
  // view stays until the page has put up its first screen.
  void create_main_window(std::function<void()> web_view_made);
  // Un-minimises, shows and focuses the window; logs "{source}：重新显示窗口" when it was hidden.
  void show_main_window(std::string_view source);
  // A second start of the program asked this one to show itself.
  void on_second_instance();
  void watch_single_instance(const SingleInstance& guard);
  // What run() found before GTK started; the tray waits for no bus that is not there.
  void set_session_bus(SessionBus bus) { session_bus_ = bus; }
  // Tray menu.
  void on_tray_menu(std::string_view id);
  // Close request of the main window: true when the close is prevented (window hidden).
  bool on_close_request();
  // The window is gone (closed while the bridge did not serve Codex): the program ends.
  void on_window_destroyed();
  // Ends the event loop; run() then returns `code`.
  void quit(int code);
  // Quits and, once everything has stopped, starts the program at `exe` in place of this one
  // (after an update). Main thread only.
  void restart_with(std::filesystem::path exe);
  const std::optional<std::filesystem::path>& restart_target() const { return restart_target_; }
  int exit_code() const { return exit_code_; }
  // Reports a start-up failure to the user and ends the program with code 1.
  void fail_startup(std::string_view message);

  // --- any thread ---------------------------------------------------------------------
  void emit(std::string_view event, const json::value& payload) override;
  // Shows the tray while the bridge serves Codex, hides it otherwise.
  void sync_tray();
  // Native file-open dialog; blocks the calling thread (not the main loop) until answered.
  std::optional<std::filesystem::path> pick_file(FilePickRequest request);
  // Appends to the launcher log once a service is registered; dropped before that.
  void log(std::string_view message);
  // Marks the shell as closing: waiting callers give up, late work is dropped.
  void begin_shutdown() { closing_ = true; }
  bool closing() const { return closing_; }

  // --- for the web view and test hooks ------------------------------------------------
  Dispatcher& dispatcher() { return dispatcher_; }
  const AppContext& context() const { return context_; }
  const Paths& paths() const { return paths_; }
  std::shared_ptr<LauncherService> service() const { return slot_.get(); }
  WebKitWebView* web_view() const { return view_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  GtkWidget* window() const { return window_; }
  Tray* tray() const { return tray_.get(); }
  // Whether the boot view's first frame reached the window, and what took it away ("" while
  // it is still shown): "page" when the page put up its first screen, else the failure.
  bool boot_view_drawn() const { return boot_drawn_; }
  const std::string& boot_view_removed_by() const { return boot_removed_by_; }
#ifdef QIRO_APP_TEST_HOOKS
  // Test runs without a bridge: act as if the bridge served Codex.
  void set_test_serves_codex(bool on) {
    test_serves_codex_ = on;
  }
#endif

 private:
  void build_window();
  void make_web_view();
  void web_view_ready();
  void remove_boot_view(const char* by);
  static void on_boot_first_frame(gpointer self);
  static gboolean on_web_view_wait(gpointer self);
  static void on_page_painted(gpointer self);
  static void on_view_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_view_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                      gpointer self);
  static void on_view_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer self);
  void sync_tray_now();
  static void on_tray_bus(GObject* source, GAsyncResult* result, gpointer self);
  void build_tray();
  bool serves_codex() const;

  AppContext context_;
  Paths paths_;
  Dispatcher& dispatcher_;
  ServiceSlot& slot_;
  std::thread::id main_thread_;
  std::atomic<bool> closing_{false};
  int exit_code_ = 0;
  bool quitting_ = false;
  std::optional<std::filesystem::path> restart_target_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The widget the boot view is painted over until the page has put up its first screen: the
  // web view, or before it exists a blank area in its place.
  GtkWidget* boot_widget_ = nullptr;
  GtkWidget* boot_area_ = nullptr;
  bool boot_dark_ = false;
  bool boot_drawn_ = false;
  std::string boot_removed_by_;
  guint boot_timeout_ = 0;   // takes the boot view away when the page never says it painted
  guint web_view_wait_ = 0;  // makes the web view after the first frame, or when none comes
  std::function<void()> web_view_made_;
  std::unique_ptr<Tray> tray_;
  SessionBus session_bus_ = SessionBus::Announced;
  // Set while the session bus connection for the tray is being made.
  GCancellable* tray_bus_wait_ = nullptr;
  std::unique_ptr<QuitConfirmation> quit_dialog_;
  guint instance_watch_ = 0;
#ifdef QIRO_APP_TEST_HOOKS
  std::atomic<bool> test_serves_codex_{false};
#endif
};

// The event channel handed to the service: forwards to the shell while it exists, so that a
// background task finishing after the window is gone emits into nothing.
class ShellEventSink final : public EventSink {
 public:
  explicit ShellEventSink(Shell* shell) : shell_(shell) {}
  void emit(std::string_view event, const json::value& payload) override {
    std::lock_guard lock(mu_);
    if (shell_) shell_->emit(event, payload);
  }
  void detach() {
    std::lock_guard lock(mu_);
    shell_ = nullptr;
  }

 private:
  std::mutex mu_;
  Shell* shell_;
};

}  // namespace qiro::app
