#include "shell/test_hooks.h"

#ifdef QIRO_APP_TEST_HOOKS

#include "base/fs.h"
#include "base/json.h"
#include "commands/command_table.h"
#include "shell/main_loop.h"
#include "shell/script_reply.h"
#include "shell/shell.h"
#include "shell/test_drive.h"
#include "shell/tray.h"
#include "support/channel.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qiro::app {

namespace {

constexpr std::size_t kMaxProbeBytes = 1024 * 1024;

struct Probe {
  Shell* shell;
  std::string body;
  std::string out;
  // "1": quit; "close": the close and tray run below; "wait": quit once <out>.quit exists, so
  // that the test script can check the running program from outside first.
  std::string then;
  std::string picture_dir;
  bool started = false;
  json::object close_report;
};

// --- the picture of the window ------------------------------------------------------------
// The visible part of the web view, written to `path` as PNG; `done` gets "" once it is written,
// or why not. Taken for a probe's request, at a probe's end and for each self-test line.

using PictureDone = std::function<void(const std::string& failure)>;

struct PictureWrite {
  std::string path;
  PictureDone done;
};

void on_picture_taken(GObject* src, GAsyncResult* res, gpointer data) {
  std::unique_ptr<PictureWrite> write(static_cast<PictureWrite*>(data));
  GError* err = nullptr;
  cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
  if (!s) {
    std::string why = std::string("snapshot failed: ") + (err ? err->message : "?");
    g_clear_error(&err);
    write->done(why);
    return;
  }
  cairo_status_t st = cairo_surface_write_to_png(s, write->path.c_str());
  cairo_surface_destroy(s);
  write->done(st == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(st));
}

void write_picture(WebKitWebView* view, std::string path, PictureDone done) {
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_picture_taken,
                               new PictureWrite{std::move(path), std::move(done)});
}

// --- pictures on request ------------------------------------------------------------------
// A probe takes a picture of the window with
//   window.webkit.messageHandlers.qiroTest.postMessage('picture:<name>')
// which answers "ok" once <picture dir>/<name>.png is written, or the reason it was not (as the
// message of the Error the call rejects with, see answer_script_message). The same channel
// carries the window requests of test_drive.cpp (real key presses, size, appearance).

constexpr std::string_view kPictureHandler = "qiroTest";

bool valid_picture_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct PictureCall {
  WebKitScriptMessageReply* reply;
  std::string path;
};

void answer_picture(PictureCall* call, const std::string& text) {
  answer_script_message(call->reply, text);
  webkit_script_message_reply_unref(call->reply);
  delete call;
}

void take_picture(Probe* p, PictureCall* call) {
  write_picture(p->shell->web_view(), call->path, [call](const std::string& failure) {
    answer_picture(call, failure.empty() ? "ok" : failure);
  });
}

// A picture shows what the user sees: while the boot view still covers the page, it waits for
// the page to take over, and fails when that does not happen in time.
constexpr guint kBootViewWaitStepMs = 20;
constexpr guint kBootViewWaitMs = 3000;

struct PictureWait {
  Probe* p;
  PictureCall* call;
  guint waited_ms = 0;
};

gboolean on_picture_wait(gpointer data) {
  auto* w = static_cast<PictureWait*>(data);
  if (!w->p->shell->boot_view_removed_by().empty()) {
    take_picture(w->p, w->call);
  } else if ((w->waited_ms += kBootViewWaitStepMs) >= kBootViewWaitMs) {
    answer_picture(w->call, "the boot view still covers the page");
  } else {
    return G_SOURCE_CONTINUE;
  }
  delete w;
  return G_SOURCE_REMOVE;
}

// The window requests of test_drive.cpp (keys, size, appearance, tray) share the channel.
std::function<void(const std::string&)> answer_later(WebKitScriptMessageReply* reply) {
  struct Pending {
    WebKitScriptMessageReply* reply;
    ~Pending() { webkit_script_message_reply_unref(reply); }
  };
  auto pending = std::make_shared<Pending>(webkit_script_message_reply_ref(reply));
  return [pending](const std::string& text) { answer_script_message(pending->reply, text); };
}

gboolean on_probe_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* p = static_cast<Probe*>(data);
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string text = raw ? raw : "";
  g_free(raw);
  constexpr std::string_view kPrefix = "picture:";
  if (!text.starts_with(kPrefix) && drive_window(*p->shell, text, answer_later(reply))) {
    return TRUE;
  }
  auto* call = new PictureCall{webkit_script_message_reply_ref(reply), {}};
  std::string name = text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : "";
  if (!valid_picture_name(name)) {
    answer_picture(call, "bad picture name (a-z, 0-9, - and _ only)");
    return TRUE;
  }
  std::error_code ec;
  std::filesystem::create_directories(p->picture_dir, ec);
  call->path = p->picture_dir + "/" + name + ".png";
  if (p->shell->boot_view_removed_by().empty()) {
    g_timeout_add(kBootViewWaitStepMs, on_picture_wait, new PictureWait{p, call});
  } else {
    take_picture(p, call);
  }
  return TRUE;
}

void install_picture_handler(Probe* p) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(p->shell->web_view());
  const std::string handler(kPictureHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_probe_message), p);
}

// --- waiting for the test script ------------------------------------------------------------

void wait_for_quit_file(Probe* p) {
  g_timeout_add(
      200,
      [](gpointer d) -> gboolean {
        auto* p = static_cast<Probe*>(d);
        std::error_code ec;
        if (!std::filesystem::exists(p->out + ".quit", ec)) return G_SOURCE_CONTINUE;
        p->shell->quit(0);
        return G_SOURCE_REMOVE;
      },
      p);
}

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
  write_picture(p->shell->web_view(), p->out + ".png", [p](const std::string& failure) {
    if (!failure.empty()) g_printerr("probe picture: %s\n", failure.c_str());
    if (p->then == "1") p->shell->quit(0);
    if (p->then == "close") start_close_run(p);
    if (p->then == "wait") wait_for_quit_file(p);
  });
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
  // The boot view as the probe's end finds it: drawn first, then taken away by the page.
  json::object boot;
  boot["drawn"] = p->shell->boot_view_drawn();
  boot["removedBy"] = p->shell->boot_view_removed_by();
  o["bootView"] = std::move(boot);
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

// --- the self-test driver's plan and report -------------------------------------------------
// The driver asks for its plan once and reports one line per step. In a test run the plan comes
// from a file, and the lines go to a file with a picture of the window each, so that a failed run
// shows where it stopped.

constexpr std::size_t kMaxPlanBytes = 64 * 1024;
constexpr std::string_view kEndLinePrefix = "自测结束";

}  // namespace

// Declared in the header, so that TestHooks can own it.
struct SelfTest {
  Shell* shell = nullptr;  // set on the main thread once the window exists
  json::value plan;
  std::string report;       // empty: lines are dropped
  std::string picture_dir;  // empty: no pictures
  bool quit_at_end = false;
  std::mutex mu;  // the report file and the line count
  int lines = 0;
};

namespace {

void after_selftest_line(SelfTest* t, bool end) {
  if (end && t->quit_at_end) t->shell->quit(0);
}

// Main thread: the picture of the window as the line arrived, then the quit after the end line.
void selftest_line_shown(SelfTest* t, int number, bool end) {
  if (!t->shell) return;
  WebKitWebView* view = t->shell->web_view();
  if (t->picture_dir.empty() || !view || t->shell->closing()) {
    after_selftest_line(t, end);
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "-%02d.png", number);
  write_picture(view, t->picture_dir + "/selftest-" + t->shell->context().version + name,
                [t, end](const std::string& failure) {
                  if (!failure.empty()) g_printerr("self-test picture: %s\n", failure.c_str());
                  after_selftest_line(t, end);
                });
}

Result<json::value> selftest_report(const std::shared_ptr<SelfTest>& t, const CommandArgs& args) {
  const std::string line = args.str("line");
  int number = 0;
  {
    std::lock_guard lock(t->mu);
    number = ++t->lines;
    if (!t->report.empty()) {
      std::ofstream out(t->report, std::ios::binary | std::ios::app);
      out << line << '\n';
    }
  }
  const bool end = line.starts_with(kEndLinePrefix);
  post_main([t, number, end] { selftest_line_shown(t.get(), number, end); });
  return json::value(nullptr);
}

// The plan and the report file from the environment, in sandbox mode only; null otherwise.
std::shared_ptr<SelfTest> read_selftest(const Paths& paths) {
  const char* plan_path = g_getenv("QIRO_TEST_SELFTEST_PLAN");
  if (!plan_path || !*plan_path || !paths.sandbox) return nullptr;
  auto text = read_file(plan_path);
  auto plan = text.ok() && text->size() <= kMaxPlanBytes ? parse_json(*text) : std::nullopt;
  if (!plan || !plan->is_object()) {
    g_printerr("self-test plan unreadable: %s\n", plan_path);
    return nullptr;
  }
  auto t = std::make_shared<SelfTest>();
  t->plan = std::move(*plan);
  const char* report = g_getenv("QIRO_TEST_SELFTEST_REPORT");
  t->report = report ? report : "";
  const char* pictures = g_getenv("QIRO_TEST_PICTURE_DIR");
  t->picture_dir = pictures ? pictures : "";
  if (!t->picture_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(t->picture_dir, ec);
  }
  const char* quit = g_getenv("QIRO_TEST_SELFTEST_QUIT");
  t->quit_at_end = quit && std::string_view(quit) == "1";
  return t;
}

}  // namespace

std::optional<std::string> test_updater_pubkey(const Shell& shell) {
  const char* key = g_getenv("QIRO_TEST_UPDATER_PUBKEY");
  if (!key || !*key || !shell.paths().sandbox) return std::nullopt;
  return std::string(key);
}

TestHooks::TestHooks(const Paths& paths) : selftest_(read_selftest(paths)) {}

TestHooks::~TestHooks() = default;

SelfTestHooks TestHooks::selftest() const {
  if (!selftest_) return {};
  SelfTestHooks hooks;
  hooks.plan = [t = selftest_]() -> Result<json::value> { return t->plan; };
  hooks.report = [t = selftest_](const CommandArgs& args) { return selftest_report(t, args); };
  return hooks;
}

void TestHooks::install(Shell& shell) {
  if (selftest_) selftest_->shell = &shell;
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
  const char* pictures = g_getenv("QIRO_TEST_PICTURE_DIR");
  p->picture_dir = pictures && *pictures ? pictures : p->out + ".pictures";
  install_picture_handler(p);
  g_signal_connect(shell.web_view(), "load-changed", G_CALLBACK(on_load_changed), p);
}

}  // namespace qiro::app

#else

namespace qiro::app {
struct SelfTest {};
TestHooks::TestHooks(const Paths&) {}
TestHooks::~TestHooks() = default;
SelfTestHooks TestHooks::selftest() const {
  return {};
}
void TestHooks::install(Shell&) {}
std::optional<std::string> test_updater_pubkey(const Shell&) {
  return std::nullopt;
}
}  // namespace qiro::app

#endif
