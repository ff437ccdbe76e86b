#include "shell/boot_view.h"

#include "shell/web_view.h"
#include "support/boot_look.h"

#include <cmath>
#include <string>
#include <utility>

namespace qiro::app {

namespace {

struct BootViewState {
  gulong draw_handler = 0;
  BootLook look{};
  PangoLayout* layout = nullptr;  // made on the first draw, with the widget's font context
  bool drawn = false;
  void (*on_first_frame)(gpointer) = nullptr;
  gpointer data = nullptr;

  ~BootViewState() {
    if (layout) g_object_unref(layout);
  }
};

constexpr const char* kStateKey = "qiro-boot-view";

BootViewState* state_of(GtkWidget* widget) {
  return static_cast<BootViewState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
}

void set_source(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
  const GdkRGBA c = boot_rgba(rgb, alpha);
  gdk_cairo_set_source_rgba(cr, &c);
}

PangoLayout* make_layout(GtkWidget* widget) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, std::string(kBootText).c_str());
  PangoFontDescription* font = pango_font_description_from_string(kBootFontFamilies);
  pango_font_description_set_absolute_size(font, kBootTextPx * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

// The spinner as the page draws it: a faint circle and a quarter arc on top. It holds still:
// turning, it redrew the window on every frame while WebKit was starting, and a third of the
// starts had the page 0.4-1.5 s late (bench/README.md).
void draw_spinner(cairo_t* cr, const BootViewState& s, double cx, double cy) {
  const double r = (kBootSpinnerPx - kBootSpinnerLine) / 2;
  cairo_set_line_width(cr, kBootSpinnerLine);
  set_source(cr, s.look.text, kBootSpinnerRingAlpha);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * G_PI);
  cairo_stroke(cr);
  set_source(cr, s.look.text);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 1.25 * G_PI, 1.75 * G_PI);
  cairo_stroke(cr);
}

void on_after_paint(GdkFrameClock* clock, gpointer widget) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), widget);
  BootViewState* s = state_of(GTK_WIDGET(widget));
  if (s && s->on_first_frame) s->on_first_frame(s->data);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  BootViewState* s = state_of(widget);
  if (!s) return FALSE;
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  set_source(cr, s->look.surface);
  cairo_paint(cr);

  if (!s->layout) s->layout = make_layout(widget);
  int text_w = 0;
  int text_h = 0;
  pango_layout_get_pixel_size(s->layout, &text_w, &text_h);
  // Spinner and text side by side, centred as one line, as in the page's boot screen.
  const double x0 = std::round((w - (kBootSpinnerPx + kBootGapPx + text_w)) / 2);
  const double cy = std::round(h / 2);
  draw_spinner(cr, *s, x0 + kBootSpinnerPx / 2, cy);
  set_source(cr, s->look.text);
  cairo_move_to(cr, x0 + kBootSpinnerPx + kBootGapPx, cy - text_h / 2.0);
  pango_cairo_show_layout(cr, s->layout);

  if (!s->drawn) {
    s->drawn = true;
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
      // Tied to the widget: a view taken away before the frame is out calls nothing.
      g_signal_connect_object(clock, "after-paint", G_CALLBACK(on_after_paint), widget,
                              G_CONNECT_DEFAULT);
    }
  }
  return FALSE;
}

void on_painted_message(WebKitUserContentManager* ucm, JSCValue*, gpointer data) {
  // Copied first: disconnecting frees it.
  const auto call = *static_cast<std::pair<void (*)(gpointer), gpointer>*>(data);
  // Once: later posts (a reload) change nothing.
  g_signal_handlers_disconnect_by_func(ucm, reinterpret_cast<gpointer>(on_painted_message), data);
  call.first(call.second);
}

}  // namespace

GdkRGBA boot_rgba(std::uint32_t rgb, double alpha) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}

bool web_view_prefers_dark() {
  const char* env_theme = g_getenv("GTK_THEME");
  if (env_theme && theme_prefers_dark(env_theme, false)) return true;
  gchar* theme = nullptr;
  gboolean prefer_dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme",
                 &prefer_dark, nullptr);
  }
  const bool dark = theme_prefers_dark(theme ? theme : "", prefer_dark != FALSE);
  g_free(theme);
  return dark;
}

void attach_boot_view(GtkWidget* widget, bool dark, void (*on_first_frame)(gpointer),
                      gpointer data) {
  detach_boot_view(widget);
  auto* s = new BootViewState;
  s->look = boot_look(dark);
  s->on_first_frame = on_first_frame;
  s->data = data;
  s->draw_handler =
      g_signal_connect_data(widget, "draw", G_CALLBACK(on_draw), nullptr, nullptr, G_CONNECT_AFTER);
  // Freed on detach or with the widget (whose handlers go with it).
  g_object_set_data_full(G_OBJECT(widget), kStateKey, s,
                         [](gpointer p) { delete static_cast<BootViewState*>(p); });
  gtk_widget_queue_draw(widget);
}

void detach_boot_view(GtkWidget* widget) {
  BootViewState* s = state_of(widget);
  if (!s) return;
  g_signal_handler_disconnect(widget, s->draw_handler);
  g_object_set_data(G_OBJECT(widget), kStateKey, nullptr);
  gtk_widget_queue_draw(widget);
}

void watch_first_paint(WebKitWebView* view, void (*on_painted)(gpointer), gpointer data) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  add_app_script(ucm, first_paint_script());
  const std::string handler(kFirstPaintHandler);
  webkit_user_content_manager_register_script_message_handler(ucm, handler.c_str());
  auto* call = new std::pair<void (*)(gpointer), gpointer>(on_painted, data);
  g_signal_connect_data(
      ucm, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_painted_message), call,
      [](gpointer p, GClosure*) {
        delete static_cast<std::pair<void (*)(gpointer), gpointer>*>(p);
      },
      G_CONNECT_DEFAULT);
}

}  // namespace qiro::app
