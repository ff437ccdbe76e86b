#pragma once
// The native boot view's look, without GTK: the page's boot screen ("正在启动" beside a spinner,
// centred on the page's background) in the colours the page will use, so that the window shows
// it from its first frame and the page takes over without a visible change. The colours and
// sizes follow frontend/src/styles (tokens.css: --surface, --text-2; Boot.tsx; .spinner).

#include <cstdint>
#include <string_view>

namespace qiro::app {

// A colour as 0xRRGGBB.
struct BootLook {
  std::uint32_t surface;  // the page's --surface
  std::uint32_t text;     // the page's --text-2: the text and the spinner's arc
};

inline constexpr std::string_view kBootText = "正在启动";
inline constexpr double kBootTextPx = 14;             // body font size
inline constexpr double kBootSpinnerPx = 20;          // outer size of the spinner
inline constexpr double kBootSpinnerLine = 2;         // its border width
inline constexpr double kBootGapPx = 10;              // between spinner and text
inline constexpr double kBootSpinnerRingAlpha = 0.2;  // the faint full circle under the arc
// The page's body fonts as found on Linux (Pango's family list).
inline constexpr const char* kBootFontFamilies = "Noto Sans CJK SC, sans-serif";

// Whether the web view shows the page in its dark colours: WebKitGTK answers
// prefers-color-scheme from GTK's prefer-dark setting and a theme name in its dark variant
// ("Adwaita-dark", "Adwaita:dark").
bool theme_prefers_dark(std::string_view theme_name, bool prefer_dark_setting);

BootLook boot_look(bool dark);

// Name of the script message handler the page's first-paint script posts to.
inline constexpr std::string_view kFirstPaintHandler = "qiroPainted";

// The user script run at document start in pages from the app's scheme: once the page has put
// up a screen (its root's data-screen set, or a page that comes with one in its markup) and
// that frame has reached the screen, it posts to kFirstPaintHandler, once.
std::string_view first_paint_script();

}  // namespace qiro::app
