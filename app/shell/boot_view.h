#pragma once
// The boot view: the page's boot screen drawn by GTK, so that the window's first frame already
// shows it while WebKit is still starting. It is painted over the web view until the page has
// put up its first screen.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>

namespace qiro::app {

// A colour given as 0xRRGGBB (as in BootLook), for GTK and cairo.
GdkRGBA boot_rgba(std::uint32_t rgb, double alpha = 1.0);

// Whether the web view will show the page in its dark colours (GTK's theme and settings).
bool web_view_prefers_dark();

// Paints the boot view over everything `widget` draws (from its "draw" signal, after the
// widget's own drawing), until detach_boot_view. Over the web view this keeps the view drawing
// its frames underneath, which WebKit needs to go on rendering the page: a widget laid over it
// would hide it from GTK's drawing altogether. `on_first_frame(data)` (may be null) runs once,
// after the first frame that showed the boot view has been painted into the window.
void attach_boot_view(GtkWidget* widget, bool dark, void (*on_first_frame)(gpointer),
                      gpointer data);
// Stops painting the boot view over `widget` and redraws it. Nothing when none is attached.
void detach_boot_view(GtkWidget* widget);

// Runs `on_painted(data)` once the page in `view` has put up its first screen and that frame has
// reached the window. Call before the page is loaded. `data` must outlive the view.
void watch_first_paint(WebKitWebView* view, void (*on_painted)(gpointer), gpointer data);

}  // namespace qiro::app
