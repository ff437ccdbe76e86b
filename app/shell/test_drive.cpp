#include "shell/test_drive.h"

#ifdef QIRO_APP_TEST_HOOKS

#include "shell/shell.h"

#include <charconv>
#include <memory>
#include <vector>

namespace qiro::app {

// Requests, each answered "ok" once done, or with the reason it was not:
//   keys:<text>      types the text with real key presses (xdotool through the XTEST extension),
//                    so they reach whatever holds the keyboard focus, as a user's typing would;
//   press:<k> <k>..  presses keys by name, e.g. "Tab", "Return", "ctrl+a";
//   window:<w>x<h>   resizes the window;
//   scheme:dark      the desktop asks for the dark appearance ("scheme:light" for the light one);
//   tray-return      hides the window as a close to the tray does, then shows it again through
//                    the tray menu's "open";
//   focus            answers "view" while the web view is the window's focus widget, else "none";
//   wait:<ms>        answers "ok" after that many milliseconds (at most 60000): calls answered
//                    long after they were made, many at once, as in bench/channel_stress.sh.
// The key presses have been sent when the answer comes; the page may take a moment longer to
// show their effect.

namespace {

using Answer = std::function<void(const std::string&)>;

constexpr std::size_t kMaxTypedBytes = 400;
constexpr guint kKeyDelayMs = 12;
constexpr guint kTrayHiddenMs = 300;
constexpr guint kMaxWaitMs = 60000;

struct Spawned {
  Answer answer;
};

void on_xdotool_done(GPid pid, gint status, gpointer data) {
  std::unique_ptr<Spawned> s(static_cast<Spawned*>(data));
  g_spawn_close_pid(pid);
  GError* err = nullptr;
  if (g_spawn_check_wait_status(status, &err)) {
    s->answer("ok");
  } else {
    s->answer(std::string("xdotool failed: ") + (err ? err->message : "?"));
    g_clear_error(&err);
  }
}

void run_xdotool(std::vector<std::string> args, Answer answer) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("xdotool"));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* err = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &err)) {
    answer(std::string("cannot run xdotool (scripts/install-deps installs it): ") +
           (err ? err->message : "?"));
    g_clear_error(&err);
    return;
  }
  g_child_watch_add(pid, on_xdotool_done, new Spawned{std::move(answer)});
}

bool valid_key_name(std::string_view k) {
  if (k.empty() || k.size() > 32) return false;
  for (char c : k) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '+';
    if (!ok) return false;
  }
  return true;
}

void press_keys(std::string_view names, Answer answer) {
  std::vector<std::string> args{"key", "--delay", "40"};
  while (!names.empty()) {
    auto blank = names.find(' ');
    auto name = names.substr(0, blank);
    names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
    if (name.empty()) continue;
    if (!valid_key_name(name)) {
      answer("bad key name: " + std::string(name));
      return;
    }
    args.emplace_back(name);
  }
  if (args.size() == 3) {
    answer("no key named");
    return;
  }
  run_xdotool(std::move(args), std::move(answer));
}

void type_text(std::string_view text, Answer answer) {
  if (text.empty() || text.size() > kMaxTypedBytes ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    answer("the text to type must be 1 to 400 bytes of UTF-8");
    return;
  }
  run_xdotool({"type", "--delay", std::to_string(kKeyDelayMs), "--", std::string(text)},
              std::move(answer));
}

void resize(Shell& shell, std::string_view size, Answer answer) {
  auto x = size.find('x');
  int w = 0;
  int h = 0;
  bool ok = x != std::string_view::npos;
  if (ok) {
    auto [pw, ew] = std::from_chars(size.data(), size.data() + x, w);
    auto [ph, eh] = std::from_chars(size.data() + x + 1, size.data() + size.size(), h);
    ok = ew == std::errc{} && eh == std::errc{} && pw == size.data() + x &&
         ph == size.data() + size.size() && w > 0 && h > 0 && w <= 4000 && h <= 4000;
  }
  if (!ok) {
    answer("bad size (want <width>x<height>)");
    return;
  }
  gtk_window_resize(GTK_WINDOW(shell.window()), w, h);
  answer("ok");
}

void set_scheme(std::string_view scheme, Answer answer) {
  if (scheme != "dark" && scheme != "light") {
    answer("bad scheme (dark or light)");
    return;
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) {
    answer("no GTK settings");
    return;
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == "dark" ? TRUE : FALSE,
               nullptr);
  answer("ok");
}

const char* focus_of(Shell& shell) {
  return shell.web_view() && gtk_widget_is_focus(GTK_WIDGET(shell.web_view())) ? "view" : "none";
}

void tray_return(Shell& shell, Answer answer) {
  gtk_widget_hide(shell.window());
  struct Trip {
    Shell* shell;
    Answer answer;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kTrayHiddenMs,
      [](gpointer d) {
        auto* t = static_cast<Trip*>(d);
        t->shell->on_tray_menu("open");
        if (!gtk_widget_get_visible(t->shell->window())) {
          t->answer("the window did not come back");
        } else if (std::string_view(focus_of(*t->shell)) != "view") {
          t->answer("the web view lost the keyboard focus");
        } else {
          t->answer("ok");
        }
        return G_SOURCE_REMOVE;
      },
      new Trip{&shell, std::move(answer)}, [](gpointer d) { delete static_cast<Trip*>(d); });
}

void answer_after(std::string_view ms_text, Answer answer) {
  guint ms = 0;
  auto [end, ec] = std::from_chars(ms_text.data(), ms_text.data() + ms_text.size(), ms);
  if (ec != std::errc{} || end != ms_text.data() + ms_text.size() || ms > kMaxWaitMs) {
    answer("bad wait (want 0 to 60000 ms)");
    return;
  }
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer d) {
        (*static_cast<Answer*>(d))("ok");
        return G_SOURCE_REMOVE;
      },
      new Answer(std::move(answer)), [](gpointer d) { delete static_cast<Answer*>(d); });
}

std::string_view after(std::string_view text, std::string_view prefix) {
  return text.substr(prefix.size());
}

}  // namespace

bool drive_window(Shell& shell, std::string_view request, Answer answer) {
  if (!shell.window()) return false;
  if (request.starts_with("keys:")) {
    type_text(after(request, "keys:"), std::move(answer));
  } else if (request.starts_with("press:")) {
    press_keys(after(request, "press:"), std::move(answer));
  } else if (request.starts_with("window:")) {
    resize(shell, after(request, "window:"), std::move(answer));
  } else if (request.starts_with("scheme:")) {
    set_scheme(after(request, "scheme:"), std::move(answer));
  } else if (request == "tray-return") {
    tray_return(shell, std::move(answer));
  } else if (request == "focus") {
    answer(focus_of(shell));
  } else if (request.starts_with("wait:")) {
    answer_after(after(request, "wait:"), std::move(answer));
  } else {
    return false;
  }
  return true;
}

}  // namespace qiro::app

#else

namespace qiro::app {
bool drive_window(Shell&, std::string_view, std::function<void(const std::string&)>) {
  return false;
}
}  // namespace qiro::app

#endif
