#include "shell/dialogs.h"

#include "platform/dialogs.h"

namespace qiro::app {

namespace {

std::optional<std::filesystem::path> take_filename(gchar* name) {
  if (!name) return std::nullopt;
  std::filesystem::path path(name);
  g_free(name);
  return path;
}

// A panel that picks bundle folders like files. GTK's file panel enters a folder that is opened
// (double-clicked, or chosen and confirmed, or typed); entering a bundle answers the panel with it.
// The answer has a response of its own: the dialog holds back an accepting response while the
// panel has no file chosen.
constexpr gint kBundleEntered = 1;

struct BundleWatch {
  std::vector<std::string> bundles;
  std::optional<std::filesystem::path> chosen;
};

void on_folder_entered(GtkFileChooser* chooser, gpointer data) {
  auto* watch = static_cast<BundleWatch*>(data);
  if (watch->chosen) return;
  auto folder = take_filename(gtk_file_chooser_get_current_folder(chooser));
  if (!folder) return;
  // Only the bundle itself: a panel that starts somewhere inside one is left alone.
  auto bundle = qiro::enclosing_bundle(*folder, watch->bundles);
  if (!bundle || *bundle != folder->lexically_normal()) return;
  watch->chosen = *bundle;
  gtk_dialog_response(GTK_DIALOG(chooser), kBundleEntered);
}

}  // namespace

std::optional<std::filesystem::path> run_file_dialog(GtkWindow* parent,
                                                     const FilePickRequest& request) {
  auto action =
      request.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The plain GTK dialog rather than the native one: only its own signals tell that a bundle
  // folder was entered.
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(request.title.c_str(), parent, action, "取消",
                                  GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* fc = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (request.start_dir) {
    gtk_file_chooser_set_current_folder(fc, request.start_dir->c_str());
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  BundleWatch watch{request.folders ? std::vector<std::string>() : request.bundles, std::nullopt};
  if (!watch.bundles.empty()) {
    g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(on_folder_entered), &watch);
  }
  std::optional<std::filesystem::path> chosen;
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response == kBundleEntered) {
    chosen = watch.chosen;
  } else if (response == GTK_RESPONSE_ACCEPT) {
    chosen = take_filename(gtk_file_chooser_get_filename(fc));
    if (chosen && !watch.bundles.empty()) {
      if (auto bundle = qiro::enclosing_bundle(*chosen, watch.bundles)) chosen = bundle;
    }
  }
  // The handler's data lives on this stack frame: no signal may reach it after this.
  g_signal_handlers_disconnect_by_data(dialog, &watch);
  gtk_widget_destroy(dialog);
  return chosen;
}

QuitConfirmation::QuitConfirmation(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {}

QuitConfirmation::~QuitConfirmation() {
  if (dialog_) gtk_widget_destroy(dialog_);
}

void QuitConfirmation::show() {
  if (dialog_) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  dialog_ = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                   "%s", "退出后，Codex 将无法使用 Claude 模型。");
  gtk_window_set_title(GTK_WINDOW(dialog_), "退出 Qiro");
  gtk_dialog_add_button(GTK_DIALOG(dialog_), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), "退出", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_widget_show(dialog_);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void QuitConfirmation::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<QuitConfirmation*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  self->dialog_ = nullptr;
  if (response == GTK_RESPONSE_ACCEPT && self->on_quit_) self->on_quit_();
}

void show_error_dialog(const std::string& title, const std::string& message) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                        GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

}  // namespace qiro::app
