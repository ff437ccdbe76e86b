#include "shell/test_hooks.h"

#ifdef QIRO_APP_TEST_HOOKS

#include "base/fs.h"
#include "base/json.h"
#include "shell/shell.h"
#include "shell/tray.h"
#include "support/channel.h"

#include <string>

namespace qiro::app {

namespace {

constexpr std::size_t kMaxProbeBytes = 1024 * 1024;

struct Probe {
  Shell* shell;
  std::string body;
  std::string out;
  std::string then;  // "1": quit; "close": the close and tray run below
  bool started = false;
  json::object close_report;
};

void after_delay(guint ms, Probe* p, void (*step)(Probe*)) {
  struct Call {
    Probe* p;
    void (*step)(Probe*);
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer d) {
        auto* c = static_cast<Call*>(d);
        c->step(c->p);
        return G_SOURCE_REMOVE;
      },
      new Call{p, step}, [](gpointer d) { delete static_cast<Call*>(d); });
}

// The close and tray run: while the bridge (here: the test flag) serves Codex, closing the
// window hides it and the tray's "open" shows it again; once it no longer does, closing the
// window ends the program. What was seen goes to <out>.close.json; the program's exit code and
// log tell the rest.
void close_step3(Probe* p) {
  GtkWidget* w = p->shell->window();
  p->close_report["shownFromTray"] = gtk_widget_get_visible(w) != FALSE;
  (void)write_atomic(p->out + ".close.json", to_pretty_json(p->close_report));
  p->shell->set_test_serves_codex(false);
  gtk_window_close(GTK_WINDOW(w));
}

void close_step2(Probe* p) {
  GtkWidget* w = p->shell->window();
  p->close_report["hiddenOnClose"] = gtk_widget_get_visible(w) == FALSE;
  if (Tray* tray = p->shell->tray()) tray->activate("open");
  after_delay(300, p, close_step3);
}

void close_step1(Probe* p) {
  Tray* tray = p->shell->tray();
  p->close_report["trayShown"] = tray && tray->built() && tray->visible();
  gtk_window_close(GTK_WINDOW(p->shell->window()));
  after_delay(500, p, close_step2);
}

void start_close_run(Probe* p) {
  p->shell->set_test_serves_codex(true);
  p->shell->sync_tray();
  after_delay(500, p, close_step1);
}

void finish(Probe* p, const std::string& result_json) {
  (void)write_atomic(p->out, result_json);
  webkit_web_view_get_snapshot(
      p->shell->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Probe*>(data);
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (s) {
          cairo_surface_write_to_png(s, (p->out + ".png").c_str());
          cairo_surface_destroy(s);
        } else {
          g_printerr("probe snapshot failed: %s\n", err ? err->message : "?");
          g_clear_error(&err);
        }
        if (p->then == "1") p->shell->quit(0);
        if (p->then == "close") start_close_run(p);
      },
      p);
}

void on_probe_done(GObject* src, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  GError* err = nullptr;
  JSCValue* v =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  json::object o;
  if (v) {
    char* text = jsc_value_to_json(v, 0);
    auto parsed = text ? parse_json(text) : std::nullopt;
    o["ok"] = true;
    o["value"] = parsed ? *parsed : json::value(nullptr);
    g_free(text);
    g_object_unref(v);
  } else {
    o["ok"] = false;
    o["error"] = err ? err->message : "unknown";
    g_clear_error(&err);
  }
  finish(p, to_pretty_json(o));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED || p->started) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_app_uri(uri)) return;
  p->started = true;
  webkit_web_view_call_async_javascript_function(view, p->body.c_str(),
                                                 static_cast<gssize>(p->body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_probe_done, p);
}

}  // namespace

void install_test_hooks(Shell& shell) {
  const char* js = g_getenv("QIRO_TEST_PROBE_JS");
  const char* out = g_getenv("QIRO_TEST_PROBE_OUT");
  if (!js || !out || !shell.web_view()) return;
  auto body = read_file(js);
  if (!body.ok() || body->size() > kMaxProbeBytes) {
    g_printerr("probe script unreadable: %s\n", js);
    return;
  }
  const char* then = g_getenv("QIRO_TEST_PROBE_QUIT");
  // Lives until the process ends: the probe runs once per start.
  auto* p = new Probe;
  p->shell = &shell;
  p->body = std::move(body).value();
  p->out = out;
  p->then = then ? then : "";
  g_signal_connect(shell.web_view(), "load-changed", G_CALLBACK(on_load_changed), p);
}

}  // namespace qiro::app

#else

namespace qiro::app {
void install_test_hooks(Shell&) {}
}  // namespace qiro::app

#endif
