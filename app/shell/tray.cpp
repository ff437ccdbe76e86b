/*
 * Builds and drives the tray icon. build writes the icon picture to disk, makes a two-item GTK
 * menu whose items carry their id as object data, and hands both to an app indicator. A click
 * arrives at on_item, which reads the id back and passes it to the handler given to build.
 * activate sends the same signal for a chosen id. set_visible switches the indicator between
 * active and passive, and the destructor drops the references that build took.
 */
#include "shell/tray.h"

#include "shell/icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace qiro::app {

namespace {
// Object-data key under which each menu item keeps its id; on_item and activate read it back.
constexpr const char* kItemIdKey = "qiro-item-id";
}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

bool Tray::build(const std::filesystem::path& icon_dir, MenuHandler handler, std::string& error) {
  // The indicator hands the picture over by file name, so it needs the icon on disk.
  if (!write_icon_png(icon_dir, "qiro-tray", 64, error)) return false;
  handler_ = std::move(handler);
  menu_ = gtk_menu_new();
  // Sinking the floating reference makes the tray own the menu, so the destructor's unref balances
  // it.
  g_object_ref_sink(menu_);
  const std::pair<const char*, const char*> items[] = {{"open", "打开 Qiro"},
                                                       {"quit", "退出 Qiro"}};
  for (const auto& [id, label] : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    // The ids are string literals with static storage, so the item can keep a pointer to them
    // without a copy.
    g_object_set_data(G_OBJECT(item), kItemIdKey, const_cast<char*>(id));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);
  indicator_ = app_indicator_new_with_path(
      "qiro", "qiro-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!indicator_) {
    error = "app indicator unavailable";
    // On failure the menu is released and reset, so built() stays false and the destructor does
    // not unref it a second time.
    g_object_unref(menu_);
    menu_ = nullptr;
    return false;
  }
  app_indicator_set_title(indicator_, "Qiro：本机转换运行中");
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  visible_ = true;
  return true;
}

void Tray::set_visible(bool visible) {
  if (!indicator_) return;
  visible_ = visible;
  app_indicator_set_status(indicator_,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void Tray::activate(std::string_view id) {
  if (!menu_) return;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* l = items; l; l = l->next) {
    const char* item_id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kItemIdKey));
    // Emitting the item's activate signal runs on_item, so an activation from code reaches the
    // handler the same way a click does.
    if (item_id && id == item_id) gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
  }
  g_list_free(items);
}

void Tray::on_item(GtkWidget* item, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id && self->handler_) self->handler_(id);
}

}  // namespace qiro::app
