#pragma once
// The tray icon (Ayatana app indicator): "打开 Qiro" and "退出 Qiro". Created the first time the
// bridge serves Codex; afterwards only shown and hidden.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

typedef struct _AppIndicator AppIndicator;

namespace qiro::app {

class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view id)>;
  Tray() = default;
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Builds the icon with its menu; on failure leaves no tray and tells why.
  bool build(const std::filesystem::path& icon_dir, MenuHandler handler, std::string& error);
  bool built() const { return indicator_ != nullptr; }
  void set_visible(bool visible);
  bool visible() const { return visible_; }
  // Activates a menu item as a click would ("open", "quit").
  void activate(std::string_view id);

 private:
  static void on_item(GtkWidget* item, gpointer self);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  MenuHandler handler_;
  bool visible_ = false;
};

}  // namespace qiro::app
