#include "shell/shell.h"

#include "base/log.h"
#include "service/launcher_service.h"
#include "service/view_sources.h"
#include "shell/icon.h"
#include "shell/main_loop.h"
#include "shell/tray.h"
#include "shell/web_view.h"
#include "support/channel.h"
#include "support/single_instance.h"
#include "support/startup_trace.h"

#include <glib-unix.h>

#include <chrono>
#include <future>

namespace qiro::app {

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<Shell*>(data)->on_close_request() ? TRUE : FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  static_cast<Shell*>(data)->on_window_destroyed();
}

gboolean on_instance_ready(gint, GIOCondition, gpointer data) {
  auto* pair = static_cast<std::pair<Shell*, const SingleInstance*>*>(data);
  if (pair->second->accept_request()) pair->first->on_second_instance();
  return G_SOURCE_CONTINUE;
}

// Start-up stamps of what the user sees: the window's first frame and the page's load stages.
gboolean on_traced_draw(GtkWidget* widget, cairo_t*, gpointer stage) {
  startup_mark(static_cast<const char*>(stage));
  g_signal_handlers_disconnect_by_data(widget, stage);
  return FALSE;
}

void trace_first_frame(GtkWidget* widget, const char* stage) {
  g_signal_connect_data(widget, "draw", G_CALLBACK(on_traced_draw), const_cast<char*>(stage),
                        nullptr, G_CONNECT_AFTER);
}

void on_traced_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static constexpr const char* kStages[] = {"load started", "load redirected", "load committed",
                                            "load finished"};
  startup_mark(kStages[event]);
}

#ifdef QIRO_APP_RELEASE
constexpr bool kDeveloperTools = false;
#else
constexpr bool kDeveloperTools = true;
#endif

}  // namespace

Shell::Shell(AppContext context, Paths paths, Dispatcher& dispatcher, ServiceSlot& slot)
    : context_(std::move(context)),
      paths_(std::move(paths)),
      dispatcher_(dispatcher),
      slot_(slot),
      main_thread_(std::this_thread::get_id()) {}

Shell::~Shell() {
  if (instance_watch_) g_source_remove(instance_watch_);
  if (tray_bus_wait_) {
    g_cancellable_cancel(tray_bus_wait_);
    g_object_unref(tray_bus_wait_);
  }
  quit_dialog_.reset();
  tray_.reset();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void Shell::create_main_window() {
  // The web view first, and its page asked for at once: its helper processes then start while
  // the window is being built rather than after.
  WebViewOptions opts;
  opts.developer_tools = kDeveloperTools;
#ifdef QIRO_APP_TEST_HOOKS
  opts.console_to_stdout = g_getenv("QIRO_TEST_WEB_CONSOLE") != nullptr;
#endif
  view_ = create_web_view(*this, opts);
  startup_mark("web view made");
  if (startup_tracing())
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_traced_load), nullptr);
  webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
  startup_mark("load asked");

  const auto& w = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  if (w.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(window_), w.label.c_str());
  if (GdkPixbuf* icon = make_icon_pixbuf(64)) {
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (startup_tracing()) trace_first_frame(window_, "window first frame");
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void Shell::show_main_window(std::string_view source) {
  if (!window_) return;
  if (!gtk_widget_get_visible(window_)) log(std::string(source) + "：重新显示窗口");
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void Shell::on_second_instance() {
  log("又打开了一次 Qiro：已有一个在运行，不再开第二个");
  show_main_window("再次打开 Qiro");
}

void Shell::watch_single_instance(const SingleInstance& guard) {
  // The pair lives as long as the watch; the guard outlives the shell.
  auto* pair = new std::pair<Shell*, const SingleInstance*>(this, &guard);
  instance_watch_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, guard.listen_fd(), G_IO_IN, on_instance_ready, pair,
      [](gpointer p) { delete static_cast<std::pair<Shell*, const SingleInstance*>*>(p); });
}

void Shell::on_tray_menu(std::string_view id) {
  if (id == "open") {
    show_main_window("托盘菜单");
  } else if (id == "quit") {
    if (!quit_dialog_) quit_dialog_ = std::make_unique<QuitConfirmation>([this] { quit(0); });
    quit_dialog_->show();
  }
}

bool Shell::on_close_request() {
  if (!serves_codex()) return false;  // the window closes and the program with it
  gtk_widget_hide(window_);
  log("关闭窗口：Codex 正通过本机转换使用，Qiro 留在后台");
  return true;
}

void Shell::on_window_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  quit(0);
}

void Shell::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  begin_shutdown();
  gtk_main_quit();
}

void Shell::restart_with(std::filesystem::path exe) {
  log("更新已装好，重新打开 Qiro");
  restart_target_ = std::move(exe);
  quit(0);
}

void Shell::fail_startup(std::string_view message) {
  std::string text(message);
  g_printerr("Qiro: %s\n", text.c_str());
#ifdef QIRO_APP_TEST_HOOKS
  // Unattended test runs have nobody to close the dialog.
  if (g_getenv("QIRO_NO_ERROR_DIALOG") != nullptr) {
    quit(1);
    return;
  }
#endif
  show_error_dialog("Qiro", text);
  quit(1);
}

void Shell::emit(std::string_view event, const json::value& payload) {
  if (closing_) return;
  post_main([this, script = event_script(event, payload)] {
    if (closing_ || !view_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !is_app_uri(uri)) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void Shell::sync_tray() {
  if (closing_) return;
  post_main([this] {
    if (!closing_) sync_tray_now();
  });
}

bool Shell::serves_codex() const {
#ifdef QIRO_APP_TEST_HOOKS
  if (test_serves_codex_) return true;
#endif
  auto service = slot_.get();
  return service && bridge_serves_codex(*service);
}

void Shell::sync_tray_now() {
  const bool serves = serves_codex();
  if (tray_ && tray_->built()) {
    tray_->set_visible(serves);
    return;
  }
  if (!serves || tray_bus_wait_) return;
  if (session_bus_ == SessionBus::Absent) {
    log("没有会话总线：托盘图标只在支持旧式托盘的桌面上显示");
    build_tray();
    return;
  }
  // The indicator registers on the session bus with blocking calls; connect first without
  // holding up the main loop, so that the indicator finds the connection made.
  tray_bus_wait_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, tray_bus_wait_, &Shell::on_tray_bus, this);
}

void Shell::on_tray_bus(GObject*, GAsyncResult* result, gpointer self) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &err);
  // Cancelled only by the shell's destructor: `self` is gone.
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    return;
  }
  auto* shell = static_cast<Shell*>(self);
  g_clear_object(&shell->tray_bus_wait_);
  if (err) {
    shell->log(std::string("托盘图标连不上会话总线：") + err->message);
    g_error_free(err);
  }
  // Serving Codex may have stopped meanwhile.
  if (!shell->closing_ && shell->serves_codex()) shell->build_tray();
  if (bus) g_object_unref(bus);
}

void Shell::build_tray() {
  auto tray = std::make_unique<Tray>();
  std::string error;
  auto icon_dir = paths_.app_home / "icons";
  // The picture is written into the application home: in sandbox mode only inside the sandbox.
  if (auto guarded = guard_sandbox_write(paths_, icon_dir / "qiro-tray.png"); !guarded.ok()) {
    log("托盘图标没有建出来：" + guarded.error().message);
    return;
  }
  if (!tray->build(
          icon_dir, [this](std::string_view id) { on_tray_menu(id); }, error)) {
    log("托盘图标没有建出来：" + error);
    return;
  }
  tray_ = std::move(tray);
}

std::optional<std::filesystem::path> Shell::pick_file(FilePickRequest request) {
  if (closing_) return std::nullopt;
  if (on_main_thread()) {
    return run_file_dialog(window_ ? GTK_WINDOW(window_) : nullptr, request);
  }
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = answer->get_future();
  post_main([this, answer, request = std::move(request)] {
    answer->set_value(closing_ ? std::nullopt
                               : run_file_dialog(window_ ? GTK_WINDOW(window_) : nullptr, request));
  });
  // The main loop may end while the dialog is pending; the caller must not wait for ever.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (closing_) return std::nullopt;
  }
  return future.get();
}

void Shell::log(std::string_view message) {
  if (auto service = slot_.get()) append_log(service->paths(), message);
}

}  // namespace qiro::app
