#include "support/boot_look.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace qiro::app {

namespace {

bool ends_with_nocase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// The second animation frame after the screen was set: the one after the frame that drew it,
// which the page's compositor has handed to the window by then. Posting earlier could take the
// boot view away while the window still holds the web view's empty frame.
constexpr std::string_view kFirstPaintScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'qiro:') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.qiroPainted;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var sent = false;
  function painted() {
    if (sent) return;
    sent = true;
    watch.disconnect();
    requestAnimationFrame(function () { requestAnimationFrame(function () { post(''); }); });
  }
  var watch = new MutationObserver(painted);
  watch.observe(document, { subtree: true, attributes: true, attributeFilter: ['data-screen'] });
  document.addEventListener('DOMContentLoaded', function () {
    if (document.querySelector('[data-screen]')) painted();
  });
})();
)JS";

}  // namespace

bool theme_prefers_dark(std::string_view theme_name, bool prefer_dark_setting) {
  return prefer_dark_setting || ends_with_nocase(theme_name, "-dark") ||
         ends_with_nocase(theme_name, ":dark");
}

BootLook boot_look(bool dark) {
  return dark ? BootLook{0x181818, 0xcdcdcd} : BootLook{0xffffff, 0x5d5d5d};
}

std::string_view first_paint_script() {
  return kFirstPaintScript;
}

}  // namespace qiro::app
