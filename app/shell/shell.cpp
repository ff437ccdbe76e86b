#include "shell/shell.h"

#include "base/log.h"
#include "service/launcher_service.h"
#include "service/view_sources.h"
#include "shell/boot_view.h"
#include "shell/icon.h"
#include "shell/main_loop.h"
#include "shell/tray.h"
#include "shell/web_view.h"
#include "support/boot_look.h"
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

// Start-up stamps of the page's load stages, by WebKitLoadEvent.
constexpr const char* kLoadStages[] = {"load started", "load redirected", "load committed",
                                       "load finished"};

// A page that has loaded but never says it painted (a script error before its first screen)
// still comes into view after this long. The page's own first screen needs far less.
constexpr guint kBootViewLimitMs = 2000;
// The web view is made once the boot view's first frame is out, or after this long when no
// frame comes (a window the desktop does not map).
constexpr guint kFirstFrameWaitMs = 500;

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
  if (boot_timeout_) g_source_remove(boot_timeout_);
  if (web_view_wait_) g_source_remove(web_view_wait_);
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

void Shell::create_main_window(std::function<void()> web_view_made) {
  web_view_made_ = std::move(web_view_made);
  boot_dark_ = web_view_prefers_dark();
  // The window first, with the boot view: its frame is out before WebKit's start-up (about
  // 150 ms on this thread) begins. Made the other way round, the frame came that much later
  // while the page came about 20 ms sooner (bench/README.md).
  build_window();
  web_view_wait_ = g_timeout_add(kFirstFrameWaitMs, &Shell::on_web_view_wait, this);
}

void Shell::build_window() {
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
  // A blank area until the web view takes its place, the boot view painted over either.
  boot_area_ = gtk_drawing_area_new();
  boot_widget_ = boot_area_;
  attach_boot_view(boot_widget_, boot_dark_, &Shell::on_boot_first_frame, this);
  gtk_container_add(GTK_CONTAINER(window_), boot_widget_);
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  startup_mark("window shown");
}

void Shell::make_web_view() {
  WebViewOptions opts;
  opts.developer_tools = kDeveloperTools;
#ifdef QIRO_APP_TEST_HOOKS
  opts.console_to_stdout = g_getenv("QIRO_TEST_WEB_CONSOLE") != nullptr;
#endif
  view_ = create_web_view(*this, opts);
  startup_mark("web view made");
  // Until the page paints, the view shows the page's own background rather than white.
  const GdkRGBA background = boot_rgba(boot_look(boot_dark_).surface);
  webkit_web_view_set_background_color(view_, &background);
  watch_first_paint(view_, &Shell::on_page_painted, this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Shell::on_view_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&Shell::on_view_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Shell::on_view_process_gone), this);
  webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
  startup_mark("load asked");
}

// Makes the web view, asks for its page and puts it in the blank area's place; then the caller's
// start-up continues. Once.
void Shell::web_view_ready() {
  if (!window_ || view_) return;  // the window is gone, or done already
  make_web_view();
  // In the same frame, with the boot view painted over it until the page has painted.
  gtk_container_remove(GTK_CONTAINER(window_), boot_area_);
  boot_area_ = nullptr;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // The window was shown before the view existed, so it has no focus widget of its own: without
  // this, key presses reach the window but no widget, and the page's focused field gets nothing
  // until the user clicks once.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  if (boot_widget_) {
    boot_widget_ = GTK_WIDGET(view_);
    attach_boot_view(boot_widget_, boot_dark_, boot_drawn_ ? nullptr : &Shell::on_boot_first_frame,
                     this);
  }
  if (!web_view_made_) return;
  auto made = std::move(web_view_made_);
  web_view_made_ = nullptr;
  made();
}

// The wait for the boot view's first frame is over: what was painted goes to the display, then
// the web view is made.
gboolean Shell::on_web_view_wait(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->web_view_wait_ = 0;
  gdk_display_flush(gdk_display_get_default());
  shell->web_view_ready();
  return G_SOURCE_REMOVE;
}

void Shell::on_boot_first_frame(gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  startup_mark("native first frame");
  shell->boot_drawn_ = true;
  if (shell->view_ || !shell->web_view_wait_) return;
  // The frame is painted; the web view is made once this paint cycle has ended and the frame
  // has gone to the display.
  g_source_remove(shell->web_view_wait_);
  shell->web_view_wait_ =
      g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::on_web_view_wait, shell, nullptr);
}

void Shell::on_page_painted(gpointer self) {
  static_cast<Shell*>(self)->remove_boot_view("page");
}

void Shell::on_view_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  startup_mark(kLoadStages[event]);
  auto* shell = static_cast<Shell*>(self);
  if (event != WEBKIT_LOAD_FINISHED || !shell->boot_widget_ || shell->boot_timeout_) return;
  shell->boot_timeout_ = g_timeout_add(
      kBootViewLimitMs,
      [](gpointer self) {
        auto* shell = static_cast<Shell*>(self);
        shell->boot_timeout_ = 0;
        shell->remove_boot_view("timeout");
        return G_SOURCE_REMOVE;
      },
      shell);
}

gboolean Shell::on_view_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                    gpointer self) {
  static_cast<Shell*>(self)->remove_boot_view("load failed");
  return FALSE;  // WebKit shows its error page
}

void Shell::on_view_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<Shell*>(self)->remove_boot_view("web process ended");
}

void Shell::remove_boot_view(const char* by) {
  if (!boot_widget_) return;
  if (boot_timeout_) {
    g_source_remove(boot_timeout_);
    boot_timeout_ = 0;
  }
  detach_boot_view(boot_widget_);
  boot_widget_ = nullptr;
  boot_removed_by_ = by;
  if (startup_tracing()) startup_mark(std::string("boot view removed (") + by + ")");
}

void Shell::show_main_window(std::string_view source) {
  if (!window_) return;
  if (!gtk_widget_get_visible(window_)) log(std::string(source) + "：重新显示窗口");
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  // Typing goes on where it stopped: the page keeps its focused field, the window its view.
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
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
  boot_widget_ = nullptr;
  boot_area_ = nullptr;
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
